// Which Windows reparse points are links. Windows marks an entry as a
// reparse point for many reasons: a symbolic link or a junction, but also a
// cloud file's placeholder (a synced Documents folder), a deduplicated file,
// a container's layered file. Only a tag that says the entry stands for
// another named one (the "name surrogate" bit that IsReparseTagNameSurrogate
// reads: symbolic links, junctions and the other kinds of link, WSL's
// included) makes a link; the others are the files and folders they appear
// to be. Apart from windows.h, so that a test can feed it any tag.
#pragma once

#include <cstdint>

#include "cli/os/directory.h"

namespace korvane {

// The system's values (directory_win32.cpp checks them against windows.h).
inline constexpr std::uint32_t kWindowsDirectory = 0x10;            // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t kWindowsReparsePoint = 0x400;        // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::uint32_t kWindowsNameSurrogate = 0x20000000;  // the tag bit of a link

// The kind of an entry with these attributes and, when it is a reparse
// point, this reparse tag (ignored otherwise; 0, which no reparse point
// has, when the system does not tell it, as wine does not).
EntryKind entryKindOf(std::uint32_t attributes, std::uint32_t reparseTag);

}  // namespace korvane
