/*
 * Keeps the interface's wording as constant tables, one French and one English per group of texts,
 * and hands out the right one. A caller passes the stored language name to a selector, which asks
 * isFrench and returns a reference to a table; openTexts takes the answer as a flag instead.
 * Entries with "%1", "%2" marks then go through fillIn, which puts the values in. The tables have
 * static storage and never change, so the references stay valid for the whole run and can be read
 * from several threads without a lock.
 */
#include "language/language.h"

namespace sonvero {

namespace {

// The entries are matched to the fields of MainTexts by position alone, as in the other tables
// without field names. They are all const char*, so two swapped lines still compile and show the
// wrong text, and a missing line shifts the later ones and leaves the last pointer null. The
// blanks at the ends of entries belong to the text: these fragments have no "%1" mark, so nothing
// else here separates them from what is put next to them.
constexpr MainTexts frenchMain{
    "Etes-vous sûr de vouloir effacer ",
    "Veuillez choisir un fichier !",
    "Voulez-vous écraser ",
    "Taille : ",
    " octets",
    "Jouer",
    "Arrêter",
    "Quitter",
    "Copier",
    "Déplacer",
    "Effacer",
};

constexpr MainTexts englishMain{
    "Are you sure you want to delete ",
    "Please choose a file !",
    "Do you want to overwrite ",
    "Size : ",
    " bytes",
    "Play",
    "Stop",
    "Exit",
    "Copy",
    "Move",
    "Delete",
};

// The first two entries are halves of one sentence, so a translation has to split at a point where
// both parts still read in order.
constexpr OptionTexts frenchOptions{
    "Demande Confirmation",
    "pour effacer des fichiers.",
    "Utiliser la Corbeille.",
    "Sauvegarder",
    "Annuler",
};

constexpr OptionTexts englishOptions{
    "Ask confirmation when", "deleting file.", "Send File to Recycle Bin.", "Save", "Cancel",
};

// "&" stands before the letter that serves as access key. "&Nouveau dossier" is the button and
// "Nouveau dossier" the window title, so the two look alike but cannot trade places.
constexpr PickerTexts frenchPicker{
    "Choisir un dossier",
    "&Dossier :",
    "OK",
    "Annuler",
    "&Nouveau dossier",
    "Nouveau dossier",
    "Nom du nouveau dossier :",
    "%1 existe déjà ici.",
    "Le dossier %1 n'existe pas. Le créer ?",
    "Le dossier %1 n'existe pas, ni le dossier qui le contiendrait.",
};

constexpr PickerTexts englishPicker{
    "Choose a folder",
    "&Folder:",
    "OK",
    "Cancel",
    "&New folder",
    "New folder",
    "Name of the new folder:",
    "%1 is already here.",
    "The folder %1 does not exist. Create it?",
    "The folder %1 does not exist, nor the folder that would hold it.",
};

// Adjacent literals without a comma are joined: the one ending in "le dossier " and the "parent"
// after it form the single entry foldersHelp. A comma between them would be one entry too many for
// the struct and fail to compile, while a comma lost between two real entries would merge them
// silently.
constexpr AccessTexts frenchAccess{
    "Lecteur",
    "Le lecteur dont les dossiers sont listés",
    "Dossiers",
    "Droite ou Alt+Bas ouvre le dossier en surbrillance, Retour arrière ou Alt+Haut le dossier "
    "parent",
    "Fichiers MIDI",
    "Entrée joue le fichier choisi ; le menu contextuel le copie, le déplace ou l'efface",
    "Volume",
    "Volume de la sortie son",
    "Taille du fichier choisi",
    "Ouvre la page web de l'auteur",
    "Progression de la copie ou de l'exportation",
};

constexpr AccessTexts englishAccess{
    "Drive",
    "The drive whose folders are listed",
    "Folders",
    "Right or Alt+Down opens the highlighted folder, Backspace or Alt+Up the folder above",
    "MIDI files",
    "Enter plays the selected file; the context menu copies, moves or deletes it",
    "Volume",
    "Volume of the sound output",
    "Size of the selected file",
    "Opens the maker's web page",
    "Copy or export progress",
};

constexpr LengthTexts frenchLength{"Durée : ", " (en pause)"};

constexpr LengthTexts englishLength{"Length : ", " (paused)"};

constexpr SoundFontTexts frenchSoundFont{
    "SoundFont...",
    "Choisir une SoundFont",
    "SoundFonts",
    "&Fichier :",
    "Par &défaut",
    "OK",
    "Annuler",
    "La SoundFont %1 n'a pas pu être chargée ; la SoundFont par défaut la remplace.",
    "La SoundFont %1 a changé sur son disque pendant la lecture ; elle est chargée à nouveau, "
    "ou la SoundFont par défaut la remplace.",
};

constexpr SoundFontTexts englishSoundFont{
    "SoundFont...",
    "Choose a SoundFont",
    "SoundFonts",
    "&File:",
    "&Default",
    "OK",
    "Cancel",
    "The SoundFont %1 could not be loaded; the default SoundFont is used instead.",
    "The SoundFont %1 changed on its drive while in use; it is loaded again, or the default "
    "SoundFont is used instead.",
};

// Laid out in two columns but read row by row: menu, title, then outputs, builtIn, then absent,
// ok, then cancel, missing.
constexpr OutputTexts frenchOutput{
    "Sortie...",   "Choisir la sortie",
    "&Sorties :",  "Synthétiseur intégré",
    "%1 (absent)", "OK",
    "Annuler",     "Le port MIDI %1 est absent ; le synthétiseur intégré joue à sa place.",
};

constexpr OutputTexts englishOutput{
    "Output...",    "Choose the output",
    "&Outputs:",    "Built-in synthesizer",
    "%1 (missing)", "OK",
    "Cancel",       "The MIDI port %1 is missing; the built-in synthesizer plays instead.",
};

// In "%1 : %2 %" the last percent sign has no digit after it, so fillIn copies it as it is: the
// values "valse" and "42" give "valse : 42 %".
constexpr ExportTexts frenchExport{
    "Exporter...",
    "Exporter le morceau",
    "&Nom :",
    "F&ormat :",
    "OK",
    "Annuler",
    "Une exportation est en cours. L'annuler ?",
    "%1 n'est pas un fichier MIDI lisible.",
    "%1 n'a pas pu être lu jusqu'au bout.",
    "Aucune SoundFont n'a pu être chargée.",
    "Ce format ne peut pas être écrit ici : libsndfile manque ou ne l'offre pas.",
    "Le morceau dure plus de 24 heures : le fichier s'arrête là.",
    "Une exportation est en cours. L'arrêter et quitter ?",
    "%1 : %2 %",
    "%1 exporté.",
    "L'exportation de %1 a échoué.",
    "Exportation annulée.",
};

constexpr ExportTexts englishExport{
    "Export...",
    "Export the song",
    "&Name:",
    "F&ormat:",
    "OK",
    "Cancel",
    "An export is under way. Cancel it?",
    "%1 is not a MIDI file that can be played.",
    "%1 could not be read to its end.",
    "No SoundFont could be loaded.",
    "This format cannot be written here: libsndfile is missing or does not offer it.",
    "The song goes on past 24 hours: the file stops there.",
    "An export is running. Stop it and quit?",
    "%1: %2 %",
    "%1 exported.",
    "The export of %1 failed.",
    "Export cancelled.",
};

// The second and third entries are reasons meant for the "%2" of the first, hence no capital and
// no full stop. The last is a whole message of its own.
constexpr OpenTexts frenchOpen{
    "Impossible d'ouvrir %1 : %2",
    "fichier ou dossier introuvable",
    "accès refusé",
    "%1 n'est pas un fichier MIDI (*.mid, *.midi, *.kar, *.rmi)",
};

constexpr OpenTexts englishOpen{
    "Cannot open %1: %2",
    "no such file or folder",
    "access denied",
    "%1 is not a MIDI file (*.mid, *.midi, *.kar, *.rmi)",
};

// Messages can nest. For an unusable home trash, moveToTrash first fills the "%1" of the third
// entry with the data folder, then passes the result as "%2" of the second. The reasons therefore
// carry no full stop, since the outer message adds it. Reasons that come from the system are not
// in this table.
constexpr TrashTexts frenchTrash{
    "Impossible d'effacer %1 : %2.",
    "Impossible de mettre %1 à la Corbeille : %2. Le fichier n'a pas été effacé.",
    "les dossiers de la Corbeille dans %1 ne peuvent pas servir",
    "aucune Corbeille ne peut servir sur le disque qui le contient",
    "la Corbeille contient trop de fichiers de ce nom",
    " Il n'a pas été remplacé.",
};

constexpr TrashTexts englishTrash{
    "Cannot delete %1: %2.",
    "Cannot move %1 to the Trash: %2. The file was not deleted.",
    "the Trash folders in %1 cannot be used",
    "no Trash can be used on the drive that holds it",
    "the Trash holds too many files of that name",
    " It was not replaced.",
};

// Field names make the order visible here, but C++ still requires them in the order of the
// struct's declaration. A field left out compiles and becomes a null pointer, as does a missing
// string in modes. The access keys differ from one another: J, P, R, É, S, A, D, L, G, T, O and B,
// so a new label needs another letter.
constexpr SongTexts frenchSong{
    .menu = "Morceau...",
    .title = "Morceau",
    .noSong = "Aucun morceau choisi",
    .play = "&Jouer",
    .pause = "&Pause",
    .resume = "&Reprendre",
    .previous = "Pr&écédent",
    .next = "&Suivant",
    .position = "Position dans le morceau",
    .positionHelp = "Gauche et Droite : 5 secondes ; Page précédente et Page suivante : une mesure",
    .times = "Temps écoulé et durée",
    .mode = "&A la fin :",
    .modes = {"S'arrêter", "Continuer dans le dossier", "Répéter le morceau", "Répéter le dossier",
              "Morceau au hasard"},
    .detailsTab = "&Détails",
    .lyricsTab = "Paro&les",
    .shapingTab = "Ré&glages",
    .panes = "Détails, paroles et réglages",
    .details = "Détails du morceau",
    .lyrics = "Paroles",
    .reading = "Lecture du morceau...",
    .noLyrics = "Pas de paroles",
    .tempo = "&Tempo :",
    .transpose = "Transp&oser :",
    .semitones = " demi-tons",
    .channel = "Canal %1 : %2",
    .mute = "Muet",
    .solo = "Solo",
    .reset = "Réta&blir",
    .unused = "inutilisé",
};

// Access keys belong to each language and need not match the French ones: Reset uses E, as R is
// the key of Resume, where French uses B for Rétablir.
constexpr SongTexts englishSong{
    .menu = "Song...",
    .title = "Song",
    .noSong = "No song selected",
    .play = "&Play",
    .pause = "&Pause",
    .resume = "&Resume",
    .previous = "Pre&vious",
    .next = "&Next",
    .position = "Position in the song",
    .positionHelp = "Left and Right: 5 seconds; Page Up and Page Down: one bar",
    .times = "Elapsed time and length",
    .mode = "&At the end:",
    .modes = {"Stop", "Play on through the folder", "Repeat the song", "Repeat the folder",
              "Shuffle"},
    .detailsTab = "&Details",
    .lyricsTab = "&Lyrics",
    .shapingTab = "S&haping",
    .panes = "Details, lyrics and shaping",
    .details = "Song details",
    .lyrics = "Lyrics",
    .reading = "Reading the song...",
    .noLyrics = "No lyrics",
    .tempo = "&Tempo:",
    .transpose = "Transp&ose:",
    .semitones = " semitones",
    .channel = "Channel %1: %2",
    .mute = "Mute",
    .solo = "Solo",
    .reset = "R&eset",
    .unused = "not used",
};

// noteNames runs from C upwards, so "do" must stay at index 0. The blanks that open .sharp and
// .flat let them follow a note name directly: "fa" and " dièse" give "fa dièse". In .bpmRange the
// order of the values matters: "120", "90" and "140" read as 120 at the start, from 90 to 140.
constexpr DetailsTexts frenchDetails{
    .title = "Titre",
    .copyright = "Copyright",
    .texts = "Textes",
    .trackNames = "Noms des pistes",
    .track = "Piste %1 : %2",
    .format = "Format",
    .tracks = "Pistes",
    .timing = "Division",
    .ticksPerQuarter = "%1 tops par noire",
    .smpte = "SMPTE, %1 images par seconde, %2 tops par image",
    .tempo = "Tempo",
    .bpm = "%1 BPM",
    .bpmRange = "%1 BPM au début, de %2 à %3",
    .timeSignatures = "Mesures",
    .keySignatures = "Armures",
    .at = "%1 à %2",
    .major = "majeur",
    .minor = "mineur",
    .noteNames = {"do", "ré", "mi", "fa", "sol", "la", "si"},
    .sharp = " dièse",
    .flat = " bémol",
    .length = "Durée",
    .notes = "Notes",
    .instruments = "Instruments",
    .channel = "Canal %1",
    .drums = "batterie",
    .bank = "banque %1/%2",
    .more = "(et %1 de plus)",
    .none = "aucun",
    .output = "Sortie",
    .builtInSynthesizer = "synthétiseur intégré",
};

constexpr DetailsTexts englishDetails{
    .title = "Title",
    .copyright = "Copyright",
    .texts = "Texts",
    .trackNames = "Track names",
    .track = "Track %1: %2",
    .format = "Format",
    .tracks = "Tracks",
    .timing = "Timing",
    .ticksPerQuarter = "%1 ticks per quarter note",
    .smpte = "SMPTE, %1 frames a second, %2 ticks a frame",
    .tempo = "Tempo",
    .bpm = "%1 BPM",
    .bpmRange = "%1 BPM at the start, from %2 to %3",
    .timeSignatures = "Time signatures",
    .keySignatures = "Key signatures",
    .at = "%1 at %2",
    .major = "major",
    .minor = "minor",
    .noteNames = {"C", "D", "E", "F", "G", "A", "B"},
    .sharp = " sharp",
    .flat = " flat",
    .length = "Length",
    .notes = "Notes",
    .instruments = "Instruments",
    .channel = "Channel %1",
    .drums = "drums",
    .bank = "bank %1/%2",
    .more = "(and %1 more)",
    .none = "none",
    .output = "Output",
    .builtInSynthesizer = "built-in synthesizer",
};

} // namespace

// Walks the text once and appends to a separate string, so inserted values are never scanned for
// marks. Marks may come in any order or repeat, which lets each language arrange its sentence
// freely. The text must not be null.
std::string fillIn(const char* text, std::initializer_list<std::string> values) {
    std::string out;
    for (const char* at = text; *at != '\0'; ++at) {
        // Reading at[1] stays in bounds because at[0] is not the terminator; at worst at[1] is.
        // The digit tests come first so that the subtraction cannot go negative before the cast.
        // Only one digit counts: "%10" is the first value followed by "0". With two values, "%3"
        // fails the last test and stays in the text, as does "%0".
        if (at[0] == '%' && at[1] >= '1' && at[1] <= '9' &&
            static_cast<std::size_t>(at[1] - '1') < values.size()) {
            // initializer_list has no index operator, hence the step through begin(). "%2" takes
            // index 1.
            out += values.begin()[at[1] - '1'];
            // Skips the digit; the loop's own step then moves past the mark.
            ++at;
        } else {
            // Copying byte by byte keeps UTF-8 whole, since no byte of a multi-byte character
            // equals "%" or a digit.
            out += *at;
        }
    }
    return out;
}

// The selectors that take a language name all decide through this test, so they cannot disagree.
// Case and accents count: "francais" and "Français" both select English.
bool isFrench(const std::string& language) {
    return language == "Francais";
}

// Both branches are constant objects of the same type, so the conditional yields the table itself,
// not a copy, and the reference does not dangle. The other selectors rely on the same thing.
const MainTexts& mainTexts(const std::string& language) {
    return isFrench(language) ? frenchMain : englishMain;
}

const OptionTexts& optionTexts(const std::string& language) {
    return isFrench(language) ? frenchOptions : englishOptions;
}

const PickerTexts& pickerTexts(const std::string& language) {
    return isFrench(language) ? frenchPicker : englishPicker;
}

const AccessTexts& accessTexts(const std::string& language) {
    return isFrench(language) ? frenchAccess : englishAccess;
}

const LengthTexts& lengthTexts(const std::string& language) {
    return isFrench(language) ? frenchLength : englishLength;
}

const SoundFontTexts& soundFontTexts(const std::string& language) {
    return isFrench(language) ? frenchSoundFont : englishSoundFont;
}

const OutputTexts& outputTexts(const std::string& language) {
    return isFrench(language) ? frenchOutput : englishOutput;
}

const ExportTexts& exportTexts(const std::string& language) {
    return isFrench(language) ? frenchExport : englishExport;
}

// The result refers to a table and not to the argument, so moveToTrash may pass the temporary
// string from language() and keep the reference. A language change during the move then does not
// mix two languages in one message.
const TrashTexts& trashTexts(const std::string& language) {
    return isFrench(language) ? frenchTrash : englishTrash;
}

const SongTexts& songTexts(const std::string& language) {
    return isFrench(language) ? frenchSong : englishSong;
}

const DetailsTexts& detailsTexts(const std::string& language) {
    return isFrench(language) ? frenchDetails : englishDetails;
}

// A string literal would convert silently to true and pick French whatever it says, so pass the
// result of isFrench, not a language name.
const OpenTexts& openTexts(bool french) {
    return french ? frenchOpen : englishOpen;
}

} // namespace sonvero
