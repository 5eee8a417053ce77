// The activity log's export file: comma-separated text, UTF-8 without a byte-order mark,
// lines ended by CR LF (the last line has no line end), a field quoted when it holds a
// comma, a double quote, CR or LF, with every double quote inside doubled. Written as
// bytes, so no C library line-end translation applies.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

#include "qnzplat/types.h"

// The file's name in the chosen folder.
#define kReportFileName u"Quendra Mobile Report.txt"
// Units of a path the export writes to (the terminator included).
constexpr size_t kReportPathChars = 260;

// Appends one field.
void ReportAppendField(std::string* out, const WCHAR* text);
// The whole file: the header line, then the rows.
std::string ReportFileBytes(const std::vector<std::u16string>& header, const std::vector<std::vector<std::u16string>>& rows);
// out := folder joined with the report's name ("\" gives "\Quendra Mobile Report.txt").
// False, out empty, when the path would not fit kReportPathChars: a cut path names another file.
bool ReportFilePath(const WCHAR* folder, WCHAR* out, size_t size);
// Replaces the file with bytes; true when every byte was written.
bool WriteReportFile(const WCHAR* path, const std::string& bytes);
