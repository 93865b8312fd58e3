// Resource ids of the screensaver module, shared by its code and its .rc.
#pragma once

#define IDI_MAIN                 100
#define IDR_PREVIEW_PICTURE      150
#define IDR_LANGUAGES            11

#define IDD_SETTINGS             2003
#define IDD_PLAYLIST             162

// Settings dialog
#define IDC_EDIT_PLAYLIST        4
#define IDC_VISIT                6
#define IDC_MODE_COMBO           1001
#define IDC_MONITOR_COMBO        1002
#define IDC_USE_DESKTOP          1012
#define IDC_BLANK_SCREENS        1013
#define IDC_VIDEO_MODE_GROUP     1014
#define IDC_MONITOR_GROUP        1015
#define IDC_SHOW_FPS             1021
#define IDC_ENABLE_SOUND         1022
#define IDC_EXIT_ON_MOUSE        1023
#define IDC_WEB_TEXT             1027
#define IDC_ENABLE_MUSIC         1032
#define IDC_GAMMA_TEXT           1042
#define IDC_GAMMA_SLIDER         1043
#define IDC_MUSIC_SLIDER         1044
#define IDC_MUSIC_TEXT           1045
#define IDC_SOUNDS_TEXT          1046
#define IDC_SOUNDS_SLIDER        1047
#define IDC_ASPECT_COMBO         1058
#define IDC_WIDESCREEN           1059
#define IDC_PLAY_MY_MUSIC        1069
#define IDC_QUALITY_SLIDER       1070
#define IDC_QUALITY_TEXT         1071
#define IDC_RUN_AT_STARTUP       1072

// Playlist dialog
#define IDC_PLAYLIST             1053
#define IDC_PLAYLIST_ADD         1054
#define IDC_PLAYLIST_REMOVE      1055
