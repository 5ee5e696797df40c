// Resource ids of the tip dialog.
#ifndef TIPDIALOG_RESOURCE_H
#define TIPDIALOG_RESOURCE_H

#define IDI_TIP 1
#define IDD_TIP 100
#define IDC_TITLE 1001
#define IDC_BODY 1002
#define IDC_LINK 1003
#define IDC_OPEN_LINK 1004
#define IDC_POSITION 1005
#define IDC_PREVIOUS 1006
#define IDC_NEXT 1007
#define IDC_RULE 1008

#endif  // TIPDIALOG_RESOURCE_H
