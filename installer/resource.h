#pragma once

// Resource identifiers of the installer, shared by the code and installer.rc.
#define IDI_MAIN_ICON 1
