/*
 * Turns the figures of a room run into one HTML page with its styles and SVG charts inline, so it
 * needs no other file. roomReportHtml() assembles the text and calls one chart function for the
 * latency histograms and one for the activity over time. Both charts share the same canvas size
 * and margins, and their colours are reused for the keys in the page. percentile() serves the
 * cards, the table and the chart markers alike, so these agree with each other. Nothing is kept
 * between calls, but the endpoint totals and rates must already be filled in.
 */
#include "room_report.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace tulva::crowd {

namespace {

// Works in a single pass over the input, so the ampersands it writes are not escaped again: "a<b"
// becomes "a&lt;b". The results are placed between tags in this report.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Keeps a set number of decimals whatever the size of the value: 12.34 gives "12.3", and with
// digits 0 it gives "12". Plain stream output would switch to an exponent for large values.
std::string fixed(double value, int digits = 1) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(digits) << value;
  return out.str();
}

// These are viewBox units, not screen pixels, as the page scales the charts to its width. With a
// further margin of 16 at the top and right, the plot is 880 - 56 - 16 = 808 wide and 260 - 34 -
// 16 = 210 high, so it spans x from 56 to 864 and y from 16 to 226.
constexpr int kWidth = 880;
constexpr int kHeight = 260;
constexpr int kLeft = 56;
constexpr int kBottom = 34;
constexpr const char* kServiceColour = "#e4572e";
constexpr const char* kRawColour = "#29335c";
constexpr const char* kRequestColour = "#17bebb";

// Latency distributions as two histograms on one log-scaled time axis: a
// person sees at once how far the service's curve sits from the broker's.
std::string latencyChart(const std::vector<double>& service, const std::vector<double>& raw) {
  std::ostringstream svg;
  // Starting at 1 gives the axis a usable span even with no samples or only tiny ones.
  double hi = 1;
  for (double v : service) hi = std::max(hi, v);
  for (double v : raw) hi = std::max(hi, v);
  const double lo = 0.1;
  // The lower end is 0.1 ms because a logarithm has no value at zero. The factor 1.2 leaves some
  // room to the right of the slowest sample.
  const double logLo = std::log10(lo), logHi = std::log10(hi * 1.2);
  constexpr int kBins = 60;
  auto bins = [&](const std::vector<double>& samples) {
    std::vector<double> share(kBins, 0);
    for (double v : samples) {
      // Values below 0.1 ms are counted in the first bin. With a slowest sample of 100 ms the axis
      // runs from -1 to log10(120) = 2.08, so 10 ms lies at 2 / 3.08 = 0.65 of the width and falls
      // into bin 38 of 0 to 59.
      const double x = (std::log10(std::max(v, lo)) - logLo) / (logHi - logLo);
      share[std::clamp(static_cast<int>(x * kBins), 0, kBins - 1)] += 1;
    }
    // Counts become shares of their own sample set, so the two curves can be compared even when
    // one has far more samples. An empty set stays at zero.
    for (double& s : share) s = samples.empty() ? 0 : s / static_cast<double>(samples.size());
    return share;
  };
  const auto a = bins(service), b = bins(raw);
  // Both curves are scaled by the same highest share. The floor of 0.01 keeps the later division
  // valid when both sets are empty.
  double top = 0.01;
  for (double s : a) top = std::max(top, s);
  for (double s : b) top = std::max(top, s);
  const double plotW = kWidth - kLeft - 16, plotH = kHeight - kBottom - 16;
  svg << "<svg viewBox='0 0 " << kWidth << " " << kHeight << "' class='chart'>";
  // Uses the same scale as the bins, so ticks and markers line up with the bars. The argument must
  // be above zero, which is why the markers pass it through max(v, lo).
  auto xOf = [&](double ms) {
    return kLeft + plotW * (std::log10(ms) - logLo) / (logHi - logLo);
  };
  for (double tick : {0.1, 0.3, 1.0, 3.0, 10.0, 30.0, 100.0, 300.0, 1000.0, 3000.0, 10000.0}) {
    // The ticks are in ascending order, so the first one past the end of the axis ends the loop.
    if (tick > hi * 1.2) break;
    const double x = xOf(tick);
    svg << "<line x1='" << x << "' x2='" << x << "' y1='16' y2='" << 16 + plotH
        << "' class='grid'/><text x='" << x << "' y='" << kHeight - 14
        << "' class='tick' text-anchor='middle'>" << (tick < 1 ? fixed(tick) : fixed(tick, 0))
        << " ms</text>";
  }
  // Draws one closed outline rather than 60 rectangles: it starts on the baseline, crosses each
  // bin at a level height, and returns to the baseline. The tallest bin reaches y = 16 and an
  // empty one stays at 226.
  auto bars = [&](const std::vector<double>& share, const char* colour) {
    std::ostringstream path;
    path << "M" << kLeft << "," << 16 + plotH;
    for (int i = 0; i < kBins; ++i) {
      const double x0 = kLeft + plotW * i / kBins, x1 = kLeft + plotW * (i + 1) / kBins;
      const double y = 16 + plotH - plotH * share[static_cast<std::size_t>(i)] / top;
      path << " L" << x0 << "," << y << " L" << x1 << "," << y;
    }
    path << " L" << kLeft + plotW << "," << 16 + plotH << " Z";
    svg << "<path d='" << path.str() << "' fill='" << colour << "' fill-opacity='0.35' stroke='"
        << colour << "' stroke-width='1.5'/>";
  };
  // The broker's curve is drawn first and the service's over it. The low fill opacity lets the
  // lower one show through where they overlap.
  bars(b, kRawColour);
  bars(a, kServiceColour);
  int markers = 0;
  auto marker = [&](const std::vector<double>& samples, const char* colour, const char* name) {
    for (double p : {0.5, 0.99}) {
      // Each label on a line of its own: close percentiles stay readable.
      const int row = markers++;
      const double v = percentile(samples, p);
      // percentile() gives 0 for an empty set, and no marker is drawn for it.
      if (v <= 0) continue;
      const double x = xOf(std::max(v, lo));
      // Labels near the right edge read leftwards, so none is cut off.
      const bool leftwards = x > kLeft + plotW * 0.7;
      svg << "<line x1='" << x << "' x2='" << x << "' y1='16' y2='" << 16 + plotH << "' stroke='"
          << colour << "' stroke-dasharray='4 3'/><text x='" << (leftwards ? x - 4 : x + 4)
          << "' y='" << 30 + 14 * row << "' fill='" << colour << "' class='tick'"
          << (leftwards ? " text-anchor='end'" : "") << ">" << name << " p"
          << (p < 0.9 ? "50" : "99") << " " << fixed(v) << " ms</text>";
    }
  };
  marker(raw, kRawColour, "broker");
  marker(service, kServiceColour, "service");
  svg << "</svg>";
  return svg.str();
}

// Requests and pushes per second over the run, with the phases as bands.
std::string timeChart(const std::vector<Second>& seconds) {
  std::ostringstream svg;
  // This must come before seconds.back(), which needs at least one element.
  if (seconds.empty()) return "";
  const double end = seconds.back().at + 1;
  double top = 1;
  std::vector<double> requests, pushes;
  for (const Second& s : seconds) {
    long n = 0;
    for (const auto& [endpoint, count] : s.requests) n += count;
    requests.push_back(static_cast<double>(n));
    pushes.push_back(static_cast<double>(s.pushesShown));
    // Requests and pushes share one vertical scale, so the heights of the two lines can be
    // compared directly. The starting value of 1 avoids a division by zero in a run without
    // traffic.
    top = std::max({top, requests.back(), pushes.back()});
  }
  const double plotW = kWidth - kLeft - 16, plotH = kHeight - kBottom - 16;
  auto xOf = [&](double t) {
    return kLeft + plotW * t / end;
  };
  // SVG y grows downwards, so the value is subtracted from the baseline: 0 lands at 226 and the
  // peak at 16.
  auto yOf = [&](double v) {
    return 16 + plotH - plotH * v / top;
  };
  svg << "<svg viewBox='0 0 " << kWidth << " " << kHeight << "' class='chart'>";
  // Phase bands, alternating shades, named at the top.
  std::size_t bandStart = 0;
  int band = 0;
  // The loop runs one step past the last sample so that the final band is closed too. The size
  // check comes first in the condition, so seconds[i] is not read at that step.
  for (std::size_t i = 1; i <= seconds.size(); ++i) {
    if (i < seconds.size() && seconds[i].phase == seconds[bandStart].phase) continue;
    // A sample's time marks the end of the second it covers, so a band starts one second before
    // its first sample. Samples at 1, 2 and 3 s in one phase and at 4 and 5 s in the next give
    // bands from 0 to 3 and from 3 to 5.
    const double x0 = xOf(seconds[bandStart].at - 1), x1 = xOf(seconds[i - 1].at);
    svg << "<rect x='" << x0 << "' y='16' width='" << std::max(0.0, x1 - x0) << "' height='"
        << plotH << "' fill='" << (band++ % 2 ? "#f3f4f7" : "#e9ebf1") << "'><title>"
        << escape(seconds[bandStart].phase) << "</title></rect>";
    // A narrow band keeps its name in its tooltip only.
    if (x1 - x0 > 70)
      svg << "<text x='" << x0 + 3 << "' y='28' class='band'>" << escape(seconds[bandStart].phase)
          << "</text>";
    bandStart = i;
  }
  // Five grid lines split the scale into quarters. The labels are rounded, so a very low peak can
  // show the same number twice.
  for (int k = 0; k <= 4; ++k) {
    const double v = top * k / 4;
    svg << "<line x1='" << kLeft << "' x2='" << kLeft + plotW << "' y1='" << yOf(v) << "' y2='"
        << yOf(v) << "' class='grid'/><text x='" << kLeft - 6 << "' y='" << yOf(v) + 4
        << "' class='tick' text-anchor='end'>" << std::lround(v) << "</text>";
  }
  // The step is about a tenth of the run, rounded to a multiple of 5 s: 20 s for a run of 200 s.
  // Under 25 s the rounding gives 0, and the minimum of 5 then keeps the loop moving.
  for (double t = 0; t < end; t += std::max(5.0, std::round(end / 10 / 5) * 5)) {
    svg << "<text x='" << xOf(t) << "' y='" << kHeight - 14
        << "' class='tick' text-anchor='middle'>" << std::lround(t) << " s</text>";
  }
  // The values are matched to the samples by index, so a list passed here must have one entry for
  // each element of `seconds`, in the same order.
  auto line = [&](const std::vector<double>& values, const char* colour) {
    svg << "<polyline fill='none' stroke='" << colour << "' stroke-width='2' points='";
    for (std::size_t i = 0; i < values.size(); ++i)
      svg << xOf(seconds[i].at) << "," << yOf(values[i]) << " ";
    svg << "'/>";
  };
  line(requests, kRequestColour);
  line(pushes, kServiceColour);
  svg << "</svg>";
  return svg.str();
}

}  // namespace

// Takes the samples by value because it sorts them, which leaves the caller's list in its order.
// The result is an actual sample, never a value between two: of four samples, p = 0.5 picks index
// 2, the third smallest, and p = 0.99 picks index 3. The cap on the index covers p = 1, which
// would otherwise point one past the end. The empty check comes first because size() - 1 would
// wrap around.
double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index =
      static_cast<std::size_t>(std::min(static_cast<double>(samples.size() - 1),
                                        std::floor(p * static_cast<double>(samples.size()))));
  return samples[index];
}

// Expects requestTotal and requestRate to be filled already, and draws the rest from the raw
// samples and the plain fields. The text is returned, and saving it is left to the caller.
std::string roomReportHtml(const RoomFigures& f) {
  const double p50 = percentile(f.fanoutMs, 0.5), p99 = percentile(f.fanoutMs, 0.99);
  const double r50 = percentile(f.rawMs, 0.5), r99 = percentile(f.rawMs, 0.99);
  std::ostringstream html;
  html
      << "<!doctype html><html lang='en'><head><meta charset='utf-8'><title>Room of " << f.watchers
      << " watchers</title><style>"
         "body{font:15px/1.45 system-ui,sans-serif;margin:32px auto;max-width:920px;color:#222}"
         "h1{font-size:24px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 6px}"
         ".sub{color:#666;margin:0 0 20px}.cards{display:flex;gap:12px;flex-wrap:wrap}"
         ".card{flex:1;min-width:180px;border-radius:10px;padding:12px 14px;background:#f6f7fa}"
         ".card b{display:block;font-size:21px;white-space:nowrap}.card "
         "span{color:#666;font-size:13px}"
         ".chart{width:100%;height:auto;background:#fff}.grid{stroke:#ddd}.tick{font-size:11px;"
         "fill:#555}"
         ".band{font-size:11px;fill:#777}table{border-collapse:collapse;width:100%}"
         "td,th{padding:5px 8px;border-bottom:1px solid #eee;text-align:left}td.n{text-align:right;"
         "font-variant-numeric:tabular-nums}.key{display:inline-block;width:12px;height:12px;"
         "border-radius:3px;margin:0 4px 0 12px;vertical-align:-1px}"
         "</style></head><body>";
  html << "<h1>A room of " << f.watchers
       << " watchers</h1><p class='sub'>Each watcher is the real "
          "overlay page on a headless scene with its own HTTP and MQTT connections, in "
       << f.workers << " processes; " << fixed(f.runSeconds, 0) << " s in all.</p>";
  // A ratio is shown as a dash when the broker's percentile is 0, which is also the value for no
  // samples. A service p50 of 12 ms against a broker p50 of 3 ms shows as 4.0×.
  html << "<div class='cards'>"
       << "<div class='card'><b>" << fixed(p50) << " / " << fixed(p99)
       << " ms</b><span>vote accepted → every screen, p50 / p99</span></div>"
       << "<div class='card'><b>" << fixed(r50) << " / " << fixed(r99)
       << " ms</b><span>same payload straight through the broker</span></div>"
       << "<div class='card'><b>" << (r50 > 0 ? fixed(p50 / r50) : "–") << "× / "
       << (r99 > 0 ? fixed(p99 / r99) : "–")
       << "×</b><span>service ÷ broker, p50 / p99</span></div>"
       << "<div class='card'><b>" << fixed(f.kibPerWatcher) << " KiB</b><span>memory per watcher; "
       << fixed(f.cpuMsPerWatcher) << " ms CPU each</span></div></div>";
  // The key's colours come from the constants the chart draws with, so changing a constant changes
  // both.
  html << "<h2>Push fan-out latency</h2><div><span class='key' style='background:" << kServiceColour
       << "'></span>vote accepted by the service → the watcher's scene changed ("
       << f.fanoutMs.size() << " samples)<span class='key' style='background:" << kRawColour
       << "'></span>published to the broker → a plain subscriber got it (" << f.rawMs.size()
       << ")</div>" << latencyChart(f.fanoutMs, f.rawMs);
  html << "<h2>Requests and pushes over time</h2><div><span class='key' style='background:"
       << kRequestColour
       << "'></span>requests per second<span class='key' style='background:" << kServiceColour
       << "'></span>screens changed by a push, per second</div>" << timeChart(f.seconds);
  html << "<h2>Figures</h2><table><tr><th>Endpoint</th><th class='n'>requests</th><th "
          "class='n'>per busy second</th></tr>";
  // The map is ordered by key, so the endpoints appear alphabetically. The figures are const here,
  // so the rate is looked up with count() and at(), and a missing one is shown as 0.
  for (const auto& [endpoint, total] : f.requestTotal) {
    html << "<tr><td>" << escape(endpoint) << "</td><td class='n'>" << total
         << "</td><td class='n'>"
         << fixed(f.requestRate.count(endpoint) ? f.requestRate.at(endpoint) : 0, 0)
         << "</td></tr>";
  }
  html << "</table><table style='margin-top:16px'>";
  // These fixed rows repeat the cards' numbers beside the rest of the run's figures. Extra notes
  // follow them in the same table, so a new figure can be added as a note without a change here.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"watchers", std::to_string(f.watchers)},
      {"worker processes", std::to_string(f.workers)},
      {"all watchers in the room after", fixed(f.secondsToEnter) + " s"},
      {"fan-out p50 / p99 (service)", fixed(p50) + " / " + fixed(p99) + " ms"},
      {"fan-out p50 / p99 (broker alone)", fixed(r50) + " / " + fixed(r99) + " ms"},
      {"CPU per watcher over the run", fixed(f.cpuMsPerWatcher) + " ms"},
      {"memory per watcher", fixed(f.kibPerWatcher) + " KiB"}};
  for (const auto& [name, value] : rows)
    html << "<tr><td>" << escape(name) << "</td><td class='n'>" << escape(value) << "</td></tr>";
  for (const auto& [name, value] : f.notes)
    html << "<tr><td>" << escape(name) << "</td><td class='n'>" << escape(value) << "</td></tr>";
  html << "</table></body></html>\n";
  return html.str();
}

}  // namespace tulva::crowd
