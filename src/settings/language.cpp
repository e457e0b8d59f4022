/*
 * Holds French and English interface texts as constant tables and picks one by the language's
 * name. The three lookup functions share isFrench(), so they agree on the language, and they
 * return references to constants that last as long as the program.
 */
#include "settings/language.h"

namespace sonvero {

namespace {

// The strings fill the fields by position, so an entry added or moved here needs the same change
// in englishMain.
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

constexpr PickerTexts frenchPicker{"Choisir un dossier", "&Dossier :", "OK", "Annuler"};

constexpr PickerTexts englishPicker{"Choose a folder", "&Folder:", "OK", "Cancel"};

} // namespace

// Only this exact spelling, with its capital and without a cedilla, gives French; any other name
// falls back to English.
bool isFrench(const std::string& language) {
    return language == "Francais";
}

const MainTexts& mainTexts(const std::string& language) {
    return isFrench(language) ? frenchMain : englishMain;
}

const OptionTexts& optionTexts(const std::string& language) {
    return isFrench(language) ? frenchOptions : englishOptions;
}

const PickerTexts& pickerTexts(const std::string& language) {
    return isFrench(language) ? frenchPicker : englishPicker;
}

} // namespace sonvero
