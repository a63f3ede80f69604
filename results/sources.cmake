list(APPEND FS_CORE_SOURCES
  "${FS_TOP}/results/ResultRows.h"
  "${FS_TOP}/results/ResultRows.cpp"
  "${FS_TOP}/results/ContextMenu.h"
  "${FS_TOP}/results/ContextMenu.cpp"
  "${FS_TOP}/results/RunRecord.h"
  "${FS_TOP}/results/RunRecord.cpp"
)
list(APPEND FS_UI_SOURCES
  "${FS_TOP}/results/ui/ImageList.h"
  "${FS_TOP}/results/ui/ImageList.cpp"
  "${FS_TOP}/results/ui/ShellIcons.h"
  "${FS_TOP}/results/ui/ShellIcons.cpp"
  "${FS_TOP}/results/ui/ResultModel.h"
  "${FS_TOP}/results/ui/ResultModel.cpp"
  "${FS_TOP}/results/ui/ResultView.h"
  "${FS_TOP}/results/ui/ResultView.cpp"
  "${FS_TOP}/results/ui/FileManager.h"
  "${FS_TOP}/results/ui/FileManager.cpp"
)
