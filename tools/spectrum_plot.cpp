/*
 * Averages the effect's input and output spectra over a run and draws both as curves in a PNG.
 * SpectrumAverage sums the power of each bin, one snapshot at a time, and turns the sums into
 * decibels on request. WriteSpectrumPng scales the axes from those levels, draws with cairo in
 * memory, and only then opens a temporary output that it commits once the whole image is written.
 */
#include "spectrum_plot.h"

#include "cli_error.h"
#include "output_file.h"

#include <algorithm>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sheen_cli {

// The first half of a snapshot is the input, the second the output. Each half packs 513 bins into
// 1024 floats: bins 0 and 512 are purely real and share the first two places, and bin k between
// them has its real and imaginary parts at 2k and 2k + 1.
void SpectrumAverage::Add(const float* snapshot) {
    for (int which = 0; which < 2; ++which) {
        const float* s = snapshot + which * (EffectSnapshotLength / 2);
        std::vector<double>& p = power_[which];
        p[0] += double(s[0]) * s[0];
        p[512] += double(s[1]) * s[1];
        for (int k = 1; k < 512; ++k) {
            double re = s[2 * k], im = s[2 * k + 1];
            p[k] += re * re + im * im;
        }
    }
    ++frames_;
}

std::vector<double> SpectrumAverage::LevelsDb(int which) const {
    // Relative to the unnormalised transform of a 1024-sample frame, so that a
    // full-scale sinusoid lands near 0 dB; both curves share the reference.
    const double ref = 1024.0 / M_PI;
    std::vector<double> db(kBins);
    for (int k = 0; k < kBins; ++k) {
        // Without a single snapshot the mean is 0. The 1e-30 added below keeps the logarithm
        // finite, so silence comes out as -300 dB.
        double mean = frames_ ? power_[which][k] / frames_ : 0.0;
        db[k] = 10.0 * std::log10(mean / (ref * ref) + 1e-30);
    }
    return db;
}

namespace {

// Where cairo's PNG writer sends its bytes; keeps the cause of a failed write,
// which cairo's own status does not carry.
struct PngSink {
    int fd;
    int error = 0;
};

cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length) {
    PngSink& sink = *static_cast<PngSink*>(closure);
    errno = 0;
    if (WriteAll(sink.fd, data, length)) return CAIRO_STATUS_SUCCESS;
    sink.error = errno ? errno : EIO;  // a write of nothing leaves errno unset
    return CAIRO_STATUS_WRITE_ERROR;
}

// Rounds span / targetTicks up to 1, 2, 5 or 10 times a power of ten, so there are about
// targetTicks steps or fewer. A span of 22.05 with 12 ticks gives raw 1.8375 and mag 1, hence a
// step of 2. The span must be above 0 for the logarithm.
double NiceStep(double span, int targetTicks) {
    double raw = span / targetTicks;
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * mag >= raw) return m * mag;
    return 10.0 * mag;
}

// Places the drawn ink of s, not its origin, relative to x and y: an alignment of 0 puts the left
// or top edge there, 0.5 the centre, 1 the right or bottom edge. Subtracting the bearings is what
// removes the origin's offset.
void Text(cairo_t* cr, double x, double y, const char* s, double alignX, double alignY) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    cairo_move_to(cr, x - e.width * alignX - e.x_bearing, y - e.height * alignY - e.y_bearing);
    cairo_show_text(cr, s);
}

}  // namespace

void WriteSpectrumPng(const std::string& path, const SpectrumAverage& spectra,
                      int sampleRate, const std::string& title) {
    const int width = 1100, height = 620;
    const double left = 80, right = 30, top = 50, bottom = 70;
    const double plotW = width - left - right, plotH = height - top - bottom;

    std::vector<double> curves[2] = {spectra.LevelsDb(0), spectra.LevelsDb(1)};
    // The search for the peak skips bin 0, so a constant offset in the audio does not set the
    // scale. If both curves are silent, -200 stands and the axis runs from -310 to -190, which
    // still holds their -300.
    double maxDb = -200;
    for (auto& c : curves)
        for (int k = 1; k < SpectrumAverage::kBins; ++k) maxDb = std::max(maxDb, c[k]);
    // The next multiple of 10 at least 1 dB above the peak: -12.4 gives -10, and the axis then
    // ends at -130.
    const double yTop = std::ceil((maxDb + 1.0) / 10.0) * 10.0;
    const double yBottom = yTop - 120.0;
    const double nyquistKhz = sampleRate / 2000.0;

    auto px = [&](double khz) { return left + plotW * khz / nyquistKhz; };
    auto py = [&](double db) {
        // Levels below the axis are drawn along its bottom edge.
        db = std::clamp(db, yBottom, yTop);
        return top + plotH * (yTop - db) / (yTop - yBottom);
    };

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);

    // Grid and tick labels.
    char label[64];
    cairo_set_line_width(cr, 1);
    const double xStep = NiceStep(nyquistKhz, 12);
    // The small margin keeps the last grid line when repeated additions land just above the end.
    for (double f = 0; f <= nyquistKhz + 1e-9; f += xStep) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        // A line one unit wide covers a single pixel column only when centred on it, hence the
        // half.
        cairo_move_to(cr, std::round(px(f)) + 0.5, top);
        cairo_line_to(cr, std::round(px(f)) + 0.5, top + plotH);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        std::snprintf(label, sizeof label, "%g", f);
        Text(cr, px(f), top + plotH + 8, label, 0.5, 0.0);
    }
    for (double db = yBottom; db <= yTop + 1e-9; db += 10) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, left, std::round(py(db)) + 0.5);
        cairo_line_to(cr, left + plotW, std::round(py(db)) + 0.5);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        std::snprintf(label, sizeof label, "%g", db);
        Text(cr, left - 8, py(db), label, 1.0, 0.5);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, left + 0.5, top + 0.5, plotW, plotH);
    cairo_stroke(cr);

    // Axis titles and heading.
    cairo_set_font_size(cr, 15);
    Text(cr, left + plotW / 2, height - 22, "Frequency (kHz)", 0.5, 0.5);
    cairo_save(cr);
    // Moves the origin to the label's place and turns it a quarter, so the text at 0, 0 reads
    // upwards. The restore below undoes both.
    cairo_translate(cr, 22, top + plotH / 2);
    cairo_rotate(cr, -M_PI / 2);
    Text(cr, 0, 0, "Level (dB)", 0.5, 0.5);
    cairo_restore(cr);
    Text(cr, left + plotW / 2, top / 2, title.c_str(), 0.5, 0.5);

    // Curves, clipped to the plot area.
    const double colours[2][3] = {{0.12, 0.40, 0.75}, {0.90, 0.40, 0.05}};
    const char* names[2] = {"input", "output (enhanced)"};
    cairo_save(cr);
    cairo_rectangle(cr, left, top, plotW, plotH);
    cairo_clip(cr);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (int which = 0; which < 2; ++which) {
        cairo_set_source_rgb(cr, colours[which][0], colours[which][1], colours[which][2]);
        for (int k = 1; k < SpectrumAverage::kBins; ++k) {
            // Bins are sampleRate / 1024 Hz apart. At 44100 Hz, bin 512 falls on 22.05 kHz, the
            // right edge of the plot.
            double x = px(k * sampleRate / 1024.0 / 1000.0), y = py(curves[which][k]);
            if (k == 1) cairo_move_to(cr, x, y); else cairo_line_to(cr, x, y);
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);

    // Legend.
    cairo_set_font_size(cr, 13);
    const double lx = left + plotW - 190, ly = top + 12;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_rectangle(cr, lx, ly, 178, 52);
    // Keeps the rectangle as the current path, so the stroke below outlines the same box.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (int which = 0; which < 2; ++which) {
        double y = ly + 16 + which * 20;
        cairo_set_source_rgb(cr, colours[which][0], colours[which][1], colours[which][2]);
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, lx + 10, y);
        cairo_line_to(cr, lx + 40, y);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        Text(cr, lx + 48, y, names[which], 0.0, 0.5);
    }

    cairo_surface_flush(surface);
    TempOutput out(path);
    PngSink sink{out.fd()};
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, WriteToFd, &sink);
    // Both are released before the status is tested, since the throw would skip any release after
    // it.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw CliError(ExitFailure, path, std::string("cannot write PNG: ") +
                                              (sink.error ? std::strerror(sink.error) : cairo_status_to_string(status)));
    // Reached only when cairo wrote the whole image; a failure throws before it.
    out.Commit();
}

}  // namespace sheen_cli
