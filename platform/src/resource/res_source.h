// The readable source of a resource library (the resource compiler's input): one entry per
// statement, blocks closed by "end". The grammar is in docs/ui-platform.md.
#pragma once
#include <string>

#include "resource/res_writer.h"

// Compiles source text (UTF-8) into out. Files named by "html ... file" are read relative
// to baseDir (empty: no files may be named). Answers 0, or -1 with "line N: what" in error.
int ResCompileSource(const std::string& text, const std::string& baseDir, ResWriter* out, std::string* error);
