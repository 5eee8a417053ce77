// The activity-report hooks and the reserved entries: calls that exist and do nothing.
#include "cmn_internal.h"

void* CmnReportOpen(void) { return CmnAllocChars(0); }
void CmnReportClose(void* report) { CmnFree(report); }
int CmnReportIsPathSkipped(void*, const WCHAR*, int, int) { return 0; }
void* CmnReportError(void* report, int, int, const char*) { return report; }
void* CmnReportDetection(void* report, const char*, const char*, const char*) { return report; }
void* CmnReportAction(void* report, const char*, const char*, int) { return report; }
void* CmnReportActivity(void* report, int, int) { return report; }
int CmnReserved503(void) { return 0; }
int CmnReserved504(void) { return 0; }
intptr_t CmnPassThrough505(intptr_t value) { return value; }
// No platform call stands behind this entry here; nothing in the product calls it.
int CmnReserved325(intptr_t) { return 0; }
