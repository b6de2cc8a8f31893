// The pictures of the instance toolbar, by index: 1 start, 2 stop,
// 3 restart, 4 start unavailable, 5 stop unavailable, 6 restart
// unavailable, 7 find, 8 print unavailable, 9 print. The unavailable ones
// are the available pictures in grey, so a button shows at a glance
// whether it can act.
#pragma once
#include <QIcon>

enum : int {
    IMAGE_START = 1,
    IMAGE_STOP = 2,
    IMAGE_RESTART = 3,
    IMAGE_START_OFF = 4,
    IMAGE_STOP_OFF = 5,
    IMAGE_RESTART_OFF = 6,
    IMAGE_FIND = 7,
    IMAGE_PRINT_OFF = 8,
    IMAGE_PRINT = 9,
};

// The picture of index (1 to 9); a null icon for any other index.
QIcon ImageList1_image(int index);
