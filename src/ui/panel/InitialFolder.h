#pragma once
#include <string>

// The folder "Open File" starts in for the file list's current text: the text up to and
// including its last backslash (or, with none past the drive, its last slash) when that
// lies past the first four characters; the whole text when neither does; empty (the
// system's default folder) for a text of five characters or fewer. Counted in UTF-16 code
// units, as both windows hold the text.
std::u16string InitialFolderFor(const std::u16string& text);
