// A text made safe for a bubble's HTML: the four characters & " < > become entities. The
// source is borrowed; the escaped copy is made on the first Get and owned.
#pragma once
#include "qnzplat/types.h"

class HtmlEscapedText {
 public:
  explicit HtmlEscapedText(const WCHAR* source) : source_(source) {}
  ~HtmlEscapedText() { Free(); }
  HtmlEscapedText(const HtmlEscapedText&) = delete;
  HtmlEscapedText& operator=(const HtmlEscapedText&) = delete;

  // The escaped text; a null or empty source is returned as it is, and so is the source
  // when no memory is left for the copy.
  const WCHAR* Get();
  void Free();

 private:
  const WCHAR* source_;
  WCHAR* escaped_ = nullptr;
};
