// The viewer's plot panel: the recent history of the first sensor values
// and of the time per step of the main pipeline stages, drawn as two line
// plots in the lower right corner with their current values.
#ifndef KIVARO_PROGRAMS_VIEWER_PLOTS_H_
#define KIVARO_PROGRAMS_VIEWER_PLOTS_H_

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kivaro.h"

namespace kxprog {

class Plots {
 public:
  static constexpr int kLength = 300;  // samples kept, one per frame that stepped
  static constexpr int kSensors = 6;   // sensor values shown
  static constexpr int kStages = 5;

  void clear() {
    time_.clear();
    for (auto& s : sensor_) {
      s.clear();
    }
    for (auto& s : stage_) {
      s.clear();
    }
    primed_ = false;
  }

  // One sample after a frame's steps: the sensor values, and per stage the
  // time of the calls since the last sample divided by their number
  // (milliseconds, with a timer clock in microseconds).
  void sample(const kxModel* m, const kxData* d) {
    if (!primed_) {
      remember(d);
      primed_ = true;
      return;
    }
    push(time_, d->time);
    const int ns = std::min(kSensors, m->nsensordata);
    for (int i = 0; i < kSensors; i++) {
      push(sensor_[i], i < ns ? d->sensordata[i] : 0);
    }
    for (int i = 0; i < kStages; i++) {
      const int t = kTimer[i];
      const int calls = d->timer_ncall[t] - ncall_[i];
      const double dur = d->timer_duration[t] - duration_[i];
      push(stage_[i], calls > 0 ? dur / calls / 1000 : 0);
    }
    remember(d);
  }

  void draw(const kxModel* m, kxrRect vp, const kxrContext* con) const {
    const int w = vp.width / 3, h = vp.height / 4;
    if (time_.size() < 2 || w < 20 || h < 20) {
      return;
    }
    const kxrRect timers = {vp.left + vp.width - w, vp.bottom + h, w, h};
    const kxrRect sensors = {vp.left + vp.width - w, vp.bottom, w, h};
    std::string names, values;
    char buf[64];
    std::vector<kxNum> data;
    std::vector<int> npoint;
    std::vector<float> rgb;

    // Timers: one scale for all, so the stages compare.
    for (int i = 0; i < kStages; i++) {
      line(stage_[i], 1, i, &data, &npoint, &rgb);
      names += std::string(kStageName[i]) + (i + 1 < kStages ? "\n" : "");
      std::snprintf(buf, sizeof(buf), "%.3f ms%s", stage_[i].back(), i + 1 < kStages ? "\n" : "");
      values += buf;
    }
    kxr_lines(timers, kStages, rgb.data(), npoint.data(), data.data());
    kxr_overlay(kxFONT_NORMAL, kxGRID_TOPLEFT, timers, names.c_str(), values.c_str(), con);

    // Sensors: each scaled by its largest magnitude in view, so that all
    // show; the text gives the value itself.
    const int ns = std::min(kSensors, m->nsensordata);
    data.clear(), npoint.clear(), rgb.clear(), names.clear(), values.clear();
    for (int i = 0; i < ns; i++) {
      double top = 0;
      for (double x : sensor_[i]) {
        top = std::max(top, std::fabs(x));
      }
      line(sensor_[i], top > 0 ? 1 / top : 1, i, &data, &npoint, &rgb);
      names += sensorName(m, i) + (i + 1 < ns ? "\n" : "");
      std::snprintf(buf, sizeof(buf), "%.4g%s", sensor_[i].back(), i + 1 < ns ? "\n" : "");
      values += buf;
    }
    if (ns == 0) {
      names = "no sensors";
    }
    kxr_lines(sensors, ns, rgb.data(), npoint.data(), data.data());
    kxr_overlay(kxFONT_NORMAL, kxGRID_TOPLEFT, sensors, names.c_str(),
                ns ? values.c_str() : nullptr, con);
  }

 private:
  static constexpr int kTimer[kStages] = {kxTIMER_STEP, kxTIMER_POS_COLLISION, kxTIMER_CONSTRAINT,
                                          kxTIMER_POS_INERTIA, kxTIMER_POS_KINEMATICS};
  static constexpr const char* kStageName[kStages] = {"step", "collision", "solver", "inertia",
                                                      "kinematics"};

  static void push(std::vector<double>& v, double x) {
    if (v.size() >= static_cast<size_t>(kLength)) {
      v.erase(v.begin());
    }
    v.push_back(x);
  }

  void remember(const kxData* d) {
    for (int i = 0; i < kStages; i++) {
      ncall_[i] = d->timer_ncall[kTimer[i]];
      duration_[i] = d->timer_duration[kTimer[i]];
    }
  }

  // Line i of a plot: (time, scale * value) pairs in palette colour i.
  void line(const std::vector<double>& y, double scale, int i, std::vector<kxNum>* data,
            std::vector<int>* npoint, std::vector<float>* rgb) const {
    static const float kPalette[6][3] = {{1, 0.35f, 0.3f}, {0.35f, 0.85f, 0.35f},
                                         {0.4f, 0.6f, 1},  {1, 0.85f, 0.3f},
                                         {0.9f, 0.4f, 1},  {0.3f, 0.9f, 0.9f}};
    for (size_t k = 0; k < y.size(); k++) {
      data->push_back(time_[k]);
      data->push_back(scale * y[k]);
    }
    npoint->push_back(static_cast<int>(y.size()));
    rgb->insert(rgb->end(), kPalette[i % 6], kPalette[i % 6] + 3);
  }

  // "name" or "name[k]" for the sensor owning value i, "sensor j" unnamed.
  static std::string sensorName(const kxModel* m, int i) {
    for (int s = 0; s < m->nsensor; s++) {
      const int adr = m->sensor_adr[s], dim = m->sensor_dim[s];
      if (i >= adr && i < adr + dim) {
        const char* n = kx_id2name(m, kxOBJ_SENSOR, s);
        std::string name = n && *n ? n : "sensor " + std::to_string(s);
        return dim > 1 ? name + "[" + std::to_string(i - adr) + "]" : name;
      }
    }
    return "value " + std::to_string(i);
  }

  std::vector<double> time_, sensor_[kSensors], stage_[kStages];
  int ncall_[kStages] = {};
  double duration_[kStages] = {};
  bool primed_ = false;
};

}  // namespace kxprog

#endif  // KIVARO_PROGRAMS_VIEWER_PLOTS_H_
