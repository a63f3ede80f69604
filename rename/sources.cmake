list(APPEND FS_CORE_SOURCES
  "${FS_TOP}/rename/RenameRule.h"
  "${FS_TOP}/rename/RenameRule.cpp"
  "${FS_TOP}/rename/Planning.h"
  "${FS_TOP}/rename/Planning.cpp"
  "${FS_TOP}/rename/Applying.h"
  "${FS_TOP}/rename/Applying.cpp"
  "${FS_TOP}/rename/Undo.h"
  "${FS_TOP}/rename/Undo.cpp"
)
list(APPEND FS_UI_SOURCES
)
