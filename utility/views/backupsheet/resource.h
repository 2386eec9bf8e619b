// Resource and control ids of the option page.
#pragma once

#define IDD_OPTION_FORM 7
#define IDB_HELP_MARK 13020

#define IDC_OPTION_GROUP 13025
#define IDC_LARGE_ROLL_CHECK 13027
#define IDC_HELP_BUTTON 13029
