// The template ids (square, portrait, landscape screens) of every window built on the
// framework, in the resource library. Sheets have no templates of their own.
#pragma once
#include "ui/framework/qn_dlg_base.h"

// Dialogs.
constexpr QnTemplateSet kScanProgressDlgTemplates = {170, 105, 147};
constexpr QnTemplateSet kMalwareNotifierWndTemplates = {168, 107, 153};
constexpr QnTemplateSet kUpdateNowDlgTemplates = {171, 106, 158};
constexpr QnTemplateSet kAskDlgTemplates = {166, 143, 151};
// Pages.
constexpr QnTemplateSet kScanOptionsDlgTemplates = {162, 101, 157};
constexpr QnTemplateSet kMessageScanOptionsDlgTemplates = {164, 118, 155};
constexpr QnTemplateSet kUpdateOptionsDlgTemplates = {165, 102, 159};
constexpr QnTemplateSet kAboutDlgTemplates = {163, 104, 150};
constexpr QnTemplateSet kReportOptionsDlgTemplates = {167, 103, 152};
constexpr QnTemplateSet kQuarantineViewerDlgTemplates = {169, 108, 156};
// Sheets (QuendraSheet, ManageSheet).
constexpr QnTemplateSet kSheetTemplates = {0, 0, 0};
