// listsift: writes a cleaned copy of an M3U playlist, keeping its header
// lines, its own lines at the top, and the entries whose media files exist.
#include "app.h"
#include "platform/path.h"

int main(int argc, char *argv[])
{
    return run_app(platform::arguments(argc, argv));
}
