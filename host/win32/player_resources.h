// player_resources.h - ids of the Win32 stand-in's resources (menu and commands).
#pragma once

#define IDR_PLAYER_MENU 100
#define IDI_PLAYER 101
#define IDM_PLAY 1001
#define IDM_CONFIGURE 1002
#define IDM_EXIT 1003
