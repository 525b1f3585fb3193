#include "app/CommandLine.h"

#ifdef VELMORA_HAVE_DESKTOP
#include "ui/CVLDeskTopApp.h"
#endif

int main(int argc, char** argv)
{
#ifdef VELMORA_HAVE_DESKTOP
    if (velmora::ui::isDesktopInvocation(argc, argv))
        return velmora::ui::runDesktop(argc, argv);
#endif
    return velmora::runCommandLine(argc, argv);
}
