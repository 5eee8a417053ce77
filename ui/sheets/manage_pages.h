// The manage sheet's pages: the activity log and the quarantine viewer.
#pragma once
#include "ui/quarantine/quarantine_viewer_dlg.h"
#include "ui/report/report_options_dlg.h"
