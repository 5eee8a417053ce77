// Composing and writing the activity log's export file.
#include "ui/report/report_export.h"

#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"

namespace {

// Turns table cells into the export's bytes in memory and puts them into a file. ReportFileBytes
// sends each line through AppendLine, which places the commas and leaves each field to
// ReportAppendField for quoting and UTF-8 conversion. ReportFilePath and WriteReportFile work
// apart from that: the caller joins the path, composes the bytes and passes both on. Nothing is
// kept between calls.
bool NeedsQuotes(const WCHAR* text) {
  for (const WCHAR* p = text; *p; ++p)
    if (*p == u',' || *p == u'"' || *p == u'\r' || *p == u'\n') return true;
  return false;
}

void AppendUtf8(std::string* out, const WCHAR* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The length counts the terminator, so 1 is empty text and 0 a failed conversion; both append
  // nothing.
  if (n <= 1) return;
  std::string bytes((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &bytes[0], n, nullptr, nullptr);
  bytes.resize((size_t)n - 1);  // the terminator
  *out += bytes;
}

void AppendLine(std::string* out, const std::vector<std::u16string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) *out += ',';
    ReportAppendField(out, fields[i].c_str());
  }
}

}  // namespace

void ReportAppendField(std::string* out, const WCHAR* text) {
  if (!text) return;
  if (!NeedsQuotes(text)) {
    AppendUtf8(out, text);
    return;
  }
  std::u16string quoted = u"\"";
  for (const WCHAR* p = text; *p; ++p) {
    // Each inner quote is written twice: a"b comes out as "a""b".
    if (*p == u'"') quoted += u'"';
    quoted += *p;
  }
  quoted += u'"';
  AppendUtf8(out, quoted.c_str());
}

std::string ReportFileBytes(const std::vector<std::u16string>& header, const std::vector<std::vector<std::u16string>>& rows) {
  std::string out;
  AppendLine(&out, header);
  out += "\r\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += "\r\n";
    AppendLine(&out, rows[i]);
  }
  return out;
}

bool ReportFilePath(const WCHAR* folder, WCHAR* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  if (!folder) return false;
  std::u16string path = folder;
  if (path.empty() || path.back() != u'\\') path += u'\\';
  path += kReportFileName;
  // The terminator counts against both limits, the caller's buffer and the export's own.
  if (path.size() + 1 > size || path.size() + 1 > kReportPathChars) return false;
  WStrCopyN(out, path.c_str(), size);
  return true;
}

bool WriteReportFile(const WCHAR* path, const std::string& bytes) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  size_t at = 0;
  // Bounded writes: a short write goes on from where it stopped, a write of nothing fails.
  while (ok && at < bytes.size()) {
    const size_t left = bytes.size() - at;
    const DWORD chunk = left > 0x10000 ? 0x10000 : (DWORD)left;
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + at, chunk, &written, nullptr) && written > 0;
    at += written;
  }
  // The close result counts too, so a file that could not be finished is reported as a failure.
  if (!CloseHandle(file)) ok = false;
  return ok;
}
