// The HTML view inside the platform: what the dump shows of a view, and the harness's tap
// on one of its links.
#pragma once
#include <string>
#include <vector>

#include "qnzplat/window.h"

// Lines for a view (url, navigations, state, links, functions, element texts, script
// calls), each indented by indent spaces; empty for a window that is not a view.
std::string HtmlDescribe(HWND hwnd, int indent);
// Posts the tap of the first link whose target holds part, on the view (null: any view of
// this process with a completed page). 0 or -1.
int HtmlTapLink(HWND view, const std::string& part);
// What the view shows: its page's title and visible lines (elements with their current
// texts); empty while loading.
std::vector<std::string> HtmlRenderLines(HWND hwnd);
