list(APPEND FS_CORE_SOURCES
  "${FS_TOP}/search/Criteria.h"
  "${FS_TOP}/search/Criteria.cpp"
  "${FS_TOP}/search/EntryFilter.h"
  "${FS_TOP}/search/EntryFilter.cpp"
  "${FS_TOP}/search/Listing.h"
  "${FS_TOP}/search/Listing.cpp"
  "${FS_TOP}/search/FolderWalk.h"
  "${FS_TOP}/search/FolderWalk.cpp"
  "${FS_TOP}/search/ReadAhead.h"
  "${FS_TOP}/search/ReadAhead.cpp"
  "${FS_TOP}/search/SearchRun.h"
  "${FS_TOP}/search/SearchRun.cpp"
)
list(APPEND FS_UI_SOURCES
)
