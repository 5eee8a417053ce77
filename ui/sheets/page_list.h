// List helpers the manage sheet's pages share: a full-row list's columns from tables of
// widths, header texts and display order, and the size list whose arrow keys run backwards.
#pragma once
#include "qnzplat/controls.h"

// Full-row selection and `count` left-aligned columns: widths[i] wide, headed by resource
// text headerTextIds[i], shown in the order `order`.
void SetUpListColumns(HWND list, int count, const int* widths, const int* headerTextIds, const int* order);
// The size rows run from the largest down: right means larger, so a left or right key on
// sizeList is sent on as the other one. True when msg was such a key and is handled.
bool SwapSizeListArrows(const MSG* msg, HWND sizeList);
