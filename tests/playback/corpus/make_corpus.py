#!/usr/bin/env python3
"""Writes the small MIDI corpus beside this script: valid/ must open and sound, damaged/ must
sound up to the fault, invalid/ must be refused or stay silent. Run again after changing a case; the files are kept in the tree."""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def chunk(kind, body, length=None):
    return kind + struct.pack(">I", len(body) if length is None else length) + body


def header(fmt, tracks, division=96, extra=b""):
    return chunk(b"MThd", struct.pack(">HHH", fmt, tracks, division) + extra)


END = b"\x00\xff\x2f\x00"
# A piano middle C from the first tick, held half a second at 120 beats a minute.
NOTE = b"\x00\xc0\x00" + b"\x00\x90\x3c\x64" + vlq(96) + b"\x80\x3c\x00"


def track(body):
    return chunk(b"MTrk", body + END)


def song(fmt=0, body=NOTE):
    return header(fmt, 1) + track(body)


VALID = {
    "format0.mid": song(),
    "format1.mid": header(1, 2) + track(b"\x00\xff\x51\x03\x07\xa1\x20")
    + track(b"\x00\xff\x03\x04Lead" + NOTE),
    "format2.mid": header(2, 2) + track(NOTE) + track(NOTE),
    # Note-offs as note-ons of velocity 0, the status byte left out after the first.
    "running_status.mid": song(body=b"\x00\x90\x3c\x64\x00\x40\x64\x00\x43\x64"
                               + vlq(96) + b"\x3c\x00\x00\x40\x00\x00\x43\x00"),
    # A General MIDI reset and a Roland GS reset.
    "sysex.mid": song(body=b"\x00\xf0\x05\x7e\x7f\x09\x01\xf7"
                      + b"\x00\xf0\x0a\x41\x10\x42\x12\x40\x00\x7f\x00\x41\xf7" + NOTE),
    "tempo_changes.mid": song(body=b"\x00\xff\x51\x03\x03\xd0\x90" + NOTE
                              + b"\x10\xff\x51\x03\x0f\x42\x40" + NOTE
                              + b"\x10\xff\x51\x03\x01\x86\xa0" + NOTE),
    # A longer header than six bytes: the extra bytes are skipped.
    "long_header.mid": header(0, 1, extra=b"\x00\x00") + track(NOTE),
    # A chunk of an unknown kind after the first track is skipped.
    "unknown_chunk.mid": header(1, 2) + track(NOTE) + chunk(b"XFIH", b"abcd") + track(NOTE),
    "tracks_200.mid": header(1, 200) + b"".join(track(b"") for _ in range(199)) + track(NOTE),
}

rng = random.Random(1)
valid_song = song()


def riff(chunks):
    body = b"RMID" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def riff_chunk(kind, body, length=None):
    padding = b"\0" if len(body) % 2 else b""
    return kind + struct.pack("<I", len(body) if length is None else length) + body + padding


# RIFF-wrapped songs: the song is the "data" chunk's; other chunks before or after are skipped.
VALID.update({
    "rmid.rmi": riff([riff_chunk(b"data", valid_song)]),
    # An odd-sized chunk padded to even before the song, and an INFO list after it.
    "rmid_chunks.RMI": riff([riff_chunk(b"DISP", b"\x01\0\0\0abc"), riff_chunk(b"data", valid_song),
                             riff_chunk(b"LIST", b"INFOINAM" + struct.pack("<I", 4) + b"Song")]),
})
# Each breaks off after its note has started.
DAMAGED = {
    "truncated_track.mid": valid_song[: len(valid_song) - 6],
    "huge_track_length.mid": header(0, 1) + chunk(b"MTrk", NOTE + END, 0xFFFFFFF0),
    "tracks_65535.mid": header(1, 65535) + track(NOTE),
    # A "data" chunk said longer than the file: read up to the file's end.
    "rmid_data_past_end.rmi": riff([riff_chunk(b"data", valid_song, 0x7FFFFFF0)]),
    # A "data" chunk cut inside the song's track, a chunk following it.
    "rmid_data_cut.rmi": riff([riff_chunk(b"data", valid_song, len(valid_song) - 6)[:-6],
                               riff_chunk(b"LIST", b"INFO")]),
}
INVALID = {
    "empty.mid": b"",
    "random.mid": bytes(rng.randrange(256) for _ in range(512)),
    "mthd_garbage.mid": b"MThd" + bytes(rng.randrange(256) for _ in range(64)),
    "header_only.mid": header(0, 1),
    "truncated_header.mid": valid_song[:10],
    "huge_header_length.mid": chunk(b"MThd", struct.pack(">HHH", 0, 1, 96), 0xFFFFFFF0) + track(NOTE),
    "format0_two_tracks.mid": header(0, 2) + track(NOTE) + track(NOTE),
    "format3.mid": header(3, 1) + track(NOTE),
    "rmid_no_data.rmi": riff([riff_chunk(b"LIST", b"INFO"), riff_chunk(b"DATA", valid_song)]),
    "rmid_cut_header.rmi": riff([riff_chunk(b"data", valid_song)])[:30],
    "rmid_not_midi.rmi": riff([riff_chunk(b"data", b"RIFF, but only words inside")]),
    "riff_wave.rmi": b"RIFF" + struct.pack("<I", 4 + len(valid_song) + 8) + b"WAVE"
    + riff_chunk(b"data", valid_song),
    "zero_tracks.mid": header(1, 0) + track(NOTE),
    "zero_division.mid": header(0, 1, division=0) + track(NOTE),
    "no_mtrk.mid": header(0, 1) + chunk(b"XXXX", NOTE + END),
    "text.mid": b"This is not a song, only a note to myself.\n" * 4,
    # A delta time that never ends and a meta event that claims more bytes than the track has.
    "endless_delta.mid": header(0, 1) + chunk(b"MTrk", b"\xff" * 16),
    "huge_meta.mid": header(0, 1) + chunk(b"MTrk", b"\x00\xff\x01\x8f\xff\xff\x7f" + NOTE + END),
    "huge_sysex.mid": header(0, 1) + chunk(b"MTrk", b"\x00\xf0\x8f\xff\xff\x7f" + NOTE + END),
    "data_without_status.mid": header(0, 1) + chunk(b"MTrk", b"\x00\x3c\x64" + NOTE + END),
}


def write(folder, files):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


write("valid", VALID)
write("damaged", DAMAGED)
write("invalid", INVALID)
