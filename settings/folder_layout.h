#pragma once

// The names of the service's folders, for the service and for the tools
// that find their way round the same folders.

// Beside the program (or in the home folder) when the settings name none.
inline constexpr char kDefaultDataFolderName[] = "Interface";
inline constexpr char kDefaultLogFolderName[] = "Log";
// Inside the data folder.
inline constexpr char kConfigFolderName[] = "Config";
inline constexpr char kInProgressFolderName[] = "InProgress";
inline constexpr char kArchiveFolderName[] = "Archive";
// Inside the Config folder: held by the running service (see
// platform/instance_lock.h).
inline constexpr char kLockFileName[] = "Pavok-Interface.lock";
