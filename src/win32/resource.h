// SPDX-License-Identifier: MIT
// Resource identifiers of the Windows program: the main dialog's template, its controls and
// the icon. Shared by the resource script and the code.
#pragma once

#define IDD_UPDATE_DIALOG 102
#define IDI_APP_ICON 152

#define IDC_PROGRESS 1003
#define IDC_UPDATE_BUTTON 1007
#define IDC_INSTRUCTIONS 1008
#define IDC_RECEIVER_NOTICE 1011
#define IDC_VERIFIED_LINE 1012
#define IDC_STATUS_LINE 1013
#define IDC_DONE_LABEL (-1)
