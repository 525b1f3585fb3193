#include "ui/CVLDeskTopApp.h"

// velmoradesk-desktop [--profile-dir DIR]: started by velmoradesk when it is run without a
// command, or directly.
int main(int argc, char** argv)
{
    return velmora::ui::runDesktop(argc, argv);
}
