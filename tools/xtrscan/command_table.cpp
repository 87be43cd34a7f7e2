/*
 * Holds the table of xtrscan's commands and prints the short usage from it. Each row ties a
 * command's name, synopsis and help text to the options it takes and the handler that runs it. The
 * rows are built once and handed out by const reference, so every reader sees the same entries. A
 * new command needs a handler declared in commands.h and a row here, and its place among the rows
 * is its place in the usage.
 */
#include <cstdio>

#include "commands.h"

namespace xtrscan {

// A const object at namespace scope is local to its file unless first declared extern, so the
// declaration in commands.h is what lets other files link to this one. The help texts in the table
// leave --device out, so its forms are described only here.
const char* const kDeviceHelp =
    "  --device PATH      sim, sim:OPTIONS, usb, usb:VVVV:PPPP or usb:BUS:ADDR (default sim)\n";

// Rows are filled by position, so the order of the members matters. Of the two brace lists, the
// first names options that take a value and the second bare flags: ScanCommand reads --frame with
// Value but --batch with Flag. Both spellings of an option are listed, as with --output and -o. A
// row may stop after its handler, and the members left out take their defaults. preview runs the
// same ScanCommand as scan but lists fewer options, so offering it another one starts with its row
// here.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"list", "list", "Lists the virtual scanner and every supported scanner on USB.\n", {}, {}, RunList, false},
        {"info", "info [--device PATH]",
         "Shows the scanner's identity, link, transparency unit, sources, resolutions,\n"
         "areas, film frames, the calibration state of each source and the defective\n"
         "sensor pixels each stored calibration found (per colour).\n",
         {"--device"},
         {}, RunInfo},
        {"calibrate", "calibrate [--device PATH] [--source S] [--resolution DPI] [--quiet]",
         "Calibrates a source: reflective at one resolution, or at 1200, 2400 and 4800\n"
         "dpi when none is given; film; infrared.\n"
         "  --source S         reflective (default), film or infrared\n"
         "  --resolution DPI   the reflective resolution to calibrate for\n",
         {"--device", "--source", "--resolution"},
         {"--quiet", "-q"}, RunCalibrate},
        {"scan", "scan [options] --output FILE",
         "Scans to a PNG (.png), TIFF (.tif, .tiff) or PNM (.pnm, .pgm, .ppm, .pbm) file.\n"
         "  --source S         reflective (default), film, infrared, or rgbi (film in colour\n"
         "                     and infrared over the same window: a 16-bit RGB+IR TIFF)\n"
         "  --resolution DPI   one of the scanner's resolutions (default 300), or 4800x9600\n"
         "                     (4800 dpi across, 9600 lines per inch)\n"
         "  --mode M           color (default), gray or lineart\n"
         "  --depth 8|16       bits per channel (default 8)\n"
         "  --threshold N      line art: the level 0..255 below which a pixel is black (128)\n"
         "  -l MM -t MM        left and top of the area in millimetres (default 0)\n"
         "  -x MM -y MM        width and length of the area (default: to the end)\n"
         "  --area L,T,W,H[mm|in]  the area in one go (millimetres by default)\n"
         "  --frame N          film: frame N of the holder's frame list\n"
         "  --holder H         film holder: 35mm (default), slide or 120\n"
         "  --batch            film: every frame of the holder, one file each (FILE-frameNN)\n"
         "  --linear           samples proportional to light (the default for 16 bits;\n"
         "                     8 bits default to the sRGB curve); the file says which\n"
         "  --gamma G          samples are light^(1/G) instead, tagged so\n"
         "  --clean            film in colour or rgbi: scans infrared too and removes dust\n"
         "                     and scratches (what blocks infrared) from the colour\n"
         "  --film F           film: positive (default: slides, scanned as they are) or\n"
         "                     negative (colour negative, converted to a positive)\n"
         "  --base L,T,W,H[mm|in]  negative: where the film's base lies (unexposed film);\n"
         "                     default with --frame or --batch: the rebate beside the frame\n"
         "  --samples N        read every line N times (2..16), registered and averaged\n"
         "  --exposures 2      film: a second, longer exposure merged into the shadows\n"
         "  --auto-exposure    film: the exposure chosen from a quick preview\n"
         "  --recalibrate      calibrate even when a calibration exists\n"
         "  --truth FILE       virtual scanner: also write what a perfect scanner delivers,\n"
         "                     encoded as the scan (with --clean: the film as it lies\n"
         "                     under the dust)\n"
         "  --output FILE, -o  the image file (replaced only when the scan succeeds)\n"
         "  --quiet, -q        print nothing but errors\n"
         "Areas are relative to the source's area: the glass for reflective scans, the\n"
         "film opening of the transparency unit for film.\n",
         {"--device", "--source", "--resolution", "--mode", "--depth", "--threshold", "-l", "-t",
          "-x", "-y", "--area", "--frame", "--holder", "--gamma", "--truth", "--output", "-o", "--film",
          "--base", "--samples", "--exposures"},
         {"--batch", "--recalibrate", "--clean", "--linear", "--auto-exposure", "--quiet", "-q"}, RunScan},
        {"preview", "preview [--device PATH] [--source S] [--output FILE]",
         "A fast 75 dpi colour scan of the whole area of the source (default preview.png).\n",
         {"--device", "--source", "--output", "-o", "--truth"},
         {"--quiet", "-q"}, RunPreview},
        {"buttons", "buttons [--device PATH] [--count N] [--timeout SECONDS]",
         "Waits for button presses and prints each one as it is released.\n"
         "  --count N          presses to wait for (default 1; 0 waits until the timeout)\n"
         "  --timeout SECONDS  give up after this long (default 60; 0 waits forever)\n",
         {"--device", "--count", "--timeout"},
         {}, RunButtons},
        {"lamp", "lamp on|off|status [--device PATH] [--source S]",
         "on: lights the source's lamp and waits until it is warm; off: switches the lamps\n"
         "off; status: the lamp detection's answer (which lamp is selected).\n",
         {"--device", "--source"},
         {}, RunLamp, true, true},
        {"test", "test [--device PATH]",
         "The self-test: opens the scanner, finds the start position, runs the carriage\n"
         "test and checks the transparency unit.\n",
         {"--device"},
         {}, RunTest},
    };
    // The table is a static local, built on the first call, so the reference stays valid after the
    // return.
    return commands;
}

// The caller picks the stream, so the same text can be printed as requested help or alongside an
// error. The loop walks the table, so a new row appears without a change here.
void MainUsage(FILE* out) {
    std::fprintf(out, "usage: xtrscan COMMAND [options]   (xtrscan COMMAND --help for more)\n");
    // The seven spaces match the width of "usage: ", which lines the commands up under the first
    // line.
    for (const Command& c : Commands()) std::fprintf(out, "       xtrscan %s\n", c.synopsis);
}

}  // namespace xtrscan
