// Message maps: a class derived from CMessageMap (every window class is) declares which messages it handles between BEGIN_MSG_MAP and
// END_MSG_MAP; the macros build its ProcessWindowMessage, which answers TRUE when a handler
// took the message (lResult then holds the result) and FALSE to let it go on to the default
// procedure. A handler may set bHandled to FALSE to let the message go on past it.
//
// Handler shapes:
//   MESSAGE_HANDLER, MESSAGE_RANGE_HANDLER:   LRESULT F(UINT msg, WPARAM, LPARAM, BOOL& bHandled)
//   COMMAND_*_HANDLER:                        LRESULT F(WORD code, WORD id, HWND control, BOOL& bHandled)
//   NOTIFY_*_HANDLER:                         LRESULT F(int id, LPNMHDR header, BOOL& bHandled)
#pragma once
#include "qnzplat/window.h"

// Turns a list of macro entries into one ProcessWindowMessage function: a switch over map numbers
// whose cases hold plain if tests, run in the order they are written. BEGIN_MSG_MAP opens the
// function and map 0, ALT_MSG_MAP ends one map and starts another, and END_MSG_MAP closes the
// switch and answers FALSE. An entry that takes the message returns TRUE at once, so entries
// placed earlier win. The entries use the function's parameters and its bHandled variable by name,
// so they compile only between the two outer macros.
class CMessageMap {
 public:
  // lResult counts only when the answer is TRUE; the dialog procedure ignores it otherwise.
  // dwMsgMapID has no default here, so a call through this base must name the map, 0 being the
  // main one.
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID) = 0;

 protected:
  // Protected and not virtual: an object can't be deleted through a CMessageMap pointer, only
  // through its own class.
  ~CMessageMap() = default;
};

// Leaves the class in its public section, so members declared after the map are public unless a
// new access label follows. The casts to void keep maps that use few parameters free of unused
// warnings.
#define BEGIN_MSG_MAP(theClass)                                                                      \
 public:                                                                                             \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,    \
                            DWORD dwMsgMapID = 0) override {                                         \
    BOOL bHandled = TRUE;                                                                            \
    (void)hWnd;                                                                                      \
    (void)uMsg;                                                                                      \
    (void)wParam;                                                                                    \
    (void)lParam;                                                                                    \
    (void)lResult;                                                                                   \
    (void)bHandled;                                                                                  \
    switch (dwMsgMapID) {                                                                            \
      case 0:

// A second map in the same function, reached with CHAIN_MSG_MAP_ALT or CHAIN_MSG_MAP_ALT_MEMBER.
#define ALT_MSG_MAP(msgMapID) \
  break;                      \
  case msgMapID:

// bHandled is set again before each call because an earlier handler may have cleared it. When this
// handler clears it, the tests below still run, so a second entry for the same message can also be
// called and overwrites lResult.
#define MESSAGE_HANDLER(msg, func)                          \
  if (uMsg == (UINT)(msg)) {                                \
    bHandled = TRUE;                                        \
    lResult = func(uMsg, wParam, lParam, bHandled);         \
    if (bHandled) return TRUE;                              \
  }

// One unsigned comparison covers both ends, which are included. For 0x200 to 0x209 the span is 9:
// message 0x205 gives 5 and matches, while 0x1FF wraps to 0xFFFFFFFF and doesn't. msgFirst must
// not be above msgLast, or the span itself wraps and nearly every message matches.
#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)                             \
  if ((UINT)(uMsg - (UINT)(msgFirst)) <= (UINT)((UINT)(msgLast) - (UINT)(msgFirst))) { \
    bHandled = TRUE;                                                               \
    lResult = func(uMsg, wParam, lParam, bHandled);                                \
    if (bHandled) return TRUE;                                                     \
  }

// The low word of wParam is the id and the high word the notification code. A click on control
// 1225 arrives as 0x000004C9: id 0x4C9, code 0.
#define COMMAND_HANDLER(id, code, func)                                                          \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (WORD)(id) && HIWORD(wParam) == (WORD)(code)) {    \
    bHandled = TRUE;                                                                             \
    lResult = func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled);                      \
    if (bHandled) return TRUE;                                                                   \
  }

// Ignores the code, so a menu choice (code 0), an accelerator (code 1) and each notification of a
// control with this id all arrive here. The control handle is null for the first two. Put a
// COMMAND_HANDLER for the same id above this entry, or it is reached only when this handler
// declines.
#define COMMAND_ID_HANDLER(id, func)                                        \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (WORD)(id)) {                 \
    bHandled = TRUE;                                                        \
    lResult = func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled); \
    if (bHandled) return TRUE;                                              \
  }

// Matches whatever the id. Code 0 is both a button click and a menu choice, so a handler for it
// has to tell them apart by the id or by the null control handle.
#define COMMAND_CODE_HANDLER(code, func)                                    \
  if (uMsg == WM_COMMAND && HIWORD(wParam) == (WORD)(code)) {               \
    bHandled = TRUE;                                                        \
    lResult = func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled); \
    if (bHandled) return TRUE;                                              \
  }

// Both ends are included; a reversed range matches nothing, unlike in MESSAGE_RANGE_HANDLER.
#define COMMAND_RANGE_HANDLER(idFirst, idLast, func)                                                    \
  if (uMsg == WM_COMMAND && LOWORD(wParam) >= (WORD)(idFirst) && LOWORD(wParam) <= (WORD)(idLast)) {    \
    bHandled = TRUE;                                                                                    \
    lResult = func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled);                             \
    if (bHandled) return TRUE;                                                                          \
  }

// lParam is tested first because the header is read through it. The code is compared as unsigned
// since common control codes are negative numbers: -2 is stored as 0xFFFFFFFE. The id tested comes
// from the header, whereas the handler is given wParam.
#define NOTIFY_HANDLER(id, cd, func)                                                                    \
  if (uMsg == WM_NOTIFY && lParam && ((LPNMHDR)lParam)->idFrom == (UINT_PTR)(id) &&                     \
      ((LPNMHDR)lParam)->code == (UINT)(cd)) {                                                          \
    bHandled = TRUE;                                                                                    \
    lResult = func((int)wParam, (LPNMHDR)lParam, bHandled);                                             \
    if (bHandled) return TRUE;                                                                          \
  }

// Takes every notification code of one control, so entries for single codes of that control belong
// above it.
#define NOTIFY_ID_HANDLER(id, func)                                                   \
  if (uMsg == WM_NOTIFY && lParam && ((LPNMHDR)lParam)->idFrom == (UINT_PTR)(id)) {   \
    bHandled = TRUE;                                                                  \
    lResult = func((int)wParam, (LPNMHDR)lParam, bHandled);                           \
    if (bHandled) return TRUE;                                                        \
  }

// Takes the code from whichever control sent it; the handler can read the sender from the header.
#define NOTIFY_CODE_HANDLER(cd, func)                                          \
  if (uMsg == WM_NOTIFY && lParam && ((LPNMHDR)lParam)->code == (UINT)(cd)) {  \
    bHandled = TRUE;                                                           \
    lResult = func((int)wParam, (LPNMHDR)lParam, bHandled);                    \
    if (bHandled) return TRUE;                                                 \
  }

// The chained class's map (usually a base); variadic so a template argument list may hold
// commas.
#define CHAIN_MSG_MAP(...)                                                              \
  if (__VA_ARGS__::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE;

// Offers the message to another object's map 0, with this window's handle rather than the member's
// own. A FALSE answer lets the entries below go on.
#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                              \
  if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE;

// The qualified name calls that class's own map without virtual dispatch, so a base chained from
// an override doesn't call back into the override.
#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                              \
  if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID)) return TRUE;

// Lets one object keep separate maps for messages that come from different windows. A number the
// member's map doesn't have falls to its default case and answers FALSE.
#define CHAIN_MSG_MAP_ALT_MEMBER(theChainMember, msgMapID)                                              \
  if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID)) return TRUE;

// An unknown map number and a map whose entries all declined end the same way, with FALSE.
#define END_MSG_MAP() \
  break;              \
  default:            \
    break;            \
    }                 \
    return FALSE;     \
    }
