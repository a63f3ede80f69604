list(APPEND FS_CORE_SOURCES
  "${FS_TOP}/app/Cp936.cpp"
  "${FS_TOP}/app/Folders.cpp"
  "${FS_TOP}/app/ConversionError.cpp"
  "${FS_TOP}/app/Clock.cpp"
  "${FS_TOP}/app/SystemCalls.cpp"
  "${FS_TOP}/app/FileSystem.cpp"
)
list(APPEND FS_UI_SOURCES
  "${FS_TOP}/app/Main.h"
  "${FS_TOP}/app/Main.cpp"
  "${FS_TOP}/app/ui/Accessibility.h"
  "${FS_TOP}/app/ui/Accessibility.cpp"
  "${FS_TOP}/app/ui/Application.h"
  "${FS_TOP}/app/ui/Application.cpp"
  "${FS_TOP}/app/ui/Guard.h"
  "${FS_TOP}/app/ui/Guard.cpp"
  "${FS_TOP}/app/ui/Widgets.h"
  "${FS_TOP}/app/ui/Widgets.cpp"
  "${FS_TOP}/app/ui/Skin.h"
  "${FS_TOP}/app/ui/Skin.cpp"
  "${FS_TOP}/app/ui/QtText.h"
  "${FS_TOP}/app/ui/QtText.cpp"
)
list(APPEND FS_UI_RESOURCES
  "${FS_TOP}/app/resources/ico1.png"
  "${FS_TOP}/app/resources/ico1@2x.png"
  "${FS_TOP}/app/resources/folder-blue.png"
  "${FS_TOP}/app/resources/folder-blue@2x.png"
  "${FS_TOP}/app/resources/folder-grey.png"
  "${FS_TOP}/app/resources/folder-grey@2x.png"
  "${FS_TOP}/app/resources/help.png"
  "${FS_TOP}/app/resources/help@2x.png"
)
