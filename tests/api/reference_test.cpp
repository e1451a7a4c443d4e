// SPDX-License-Identifier: BSD-2-Clause
// The reference tables in include/mpaenc/mpaenc.h against the library: the
// kbit/s and modes of every bit-rate code, what every preset code fills and
// which format rules it selects, every validation rule's result code and
// message, and every message text. The tables are read from the header
// itself, so a row that drifts from the code fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "common/tables.h"
#include "mpaenc/mpaenc.h"
#include "support/recording_host.h"

namespace mpaenc {
namespace {

using row = std::vector<std::string>;

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A cell as the text it stands for: code quotes removed, the doubled percent
// signs of the header single again, "\n" a line feed.
std::string cell_text(std::string s) {
  if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The rows of the header's table whose heading row is `heading` (cells
// joined by " | "), the separator row skipped.
std::vector<row> header_table(const std::string& heading) {
  std::ifstream file(std::string(MPAENC_SOURCE_DIR) + "/include/mpaenc/mpaenc.h");
  std::vector<row> rows;
  std::string line;
  bool inside = false;
  while (std::getline(file, line)) {
    const bool table_line = line.rfind(" * |", 0) == 0;
    if (!inside) {
      inside = table_line && trim(line.substr(3)) == "| " + heading + " |";
      if (inside) std::getline(file, line);  // |---|---|
      continue;
    }
    if (!table_line) break;
    std::string body = trim(line.substr(3));
    body = body.substr(1, body.size() - 2);  // the outer bars
    row cells;
    std::stringstream parts(body);
    std::string cell;
    while (std::getline(parts, cell, '|')) cells.push_back(cell_text(trim(cell)));
    rows.push_back(cells);
  }
  return rows;
}

std::int32_t number_of(const std::string& s) {
  return static_cast<std::int32_t>(std::stol(s, nullptr, 0));
}

struct check_result {
  std::int32_t code;
  std::vector<std::string> codes_sent;  // "A021", ... in order
};

// The check with a host that supplies only "err_printf", and the message
// codes that reached it.
check_result check(const mpeg_a_settings* s, std::int32_t preset, std::int32_t rate,
                   std::int32_t options) {
  test::recording_host host;
  host.leave_out_all();
  host.supply(MPAENC_RESOURCE_ERR_PRINTF);
  check_result r{mpegOutAudioChkSettings(host.lookup(), s, preset, rate, options), {}};
  for (const std::string& f : host.formats("err_printf")) r.codes_sent.push_back(f.substr(0, 4));
  return r;
}

mpeg_a_settings defaults_of(std::int32_t preset) {
  mpeg_a_settings s{};
  mpegOutAudioDefaults(&s, preset);
  return s;
}

TEST(ReferenceTables, BitRateCodesAndTheirModes) {
  const std::vector<row> rows =
      header_table("Code | Layer I kbit/s | Layer I modes | Layer II kbit/s | Layer II modes");
  ASSERT_EQ(rows.size(), 14u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE("bit-rate code row " + r.at(0));
    const std::int32_t code = number_of(r.at(0));
    EXPECT_EQ(code, static_cast<std::int32_t>(i + 1));
    for (std::int32_t layer : {1, 2}) {
      const std::size_t column = layer == 1 ? 1 : 3;
      EXPECT_EQ(number_of(r.at(column)), bitrate_table[layer][code]) << "Layer " << layer;
      std::string passing;  // the modes the general rules accept
      for (std::int32_t mode = 0; mode < 4; ++mode) {
        mpeg_a_settings s = defaults_of(MPAENC_PRESET_DEFAULT);
        s.layer = layer;
        s.mode = mode;
        s.bitrate_code = code;
        if (mpegOutAudioCheckSettings(&s, MPAENC_PRESET_DEFAULT, 48000) == 0) {
          passing += std::to_string(mode);
        }
      }
      const std::string modes = passing == "0123" ? "all" : passing == "3" ? "mono" : passing;
      EXPECT_EQ(r.at(column + 1), passing.empty() ? "none" : modes) << "Layer " << layer;
    }
  }
}

// The format rules a preset code selects, found by the first rule that
// fails for Layer I without CRC and with emphasis (allowed by the general
// rules): every rule set tests the layer or the CRC first.
std::string rule_set_of(std::int32_t preset) {
  mpeg_a_settings s = defaults_of(preset);
  s.layer = 1;
  s.crc_state = 0;
  s.emphasis = 1;
  s.bitrate_code = 14;
  const std::int32_t code = mpegOutAudioCheckSettings(&s, preset, 44100);
  const std::pair<std::int32_t, const char*> sets[] = {
      {0x200, "VCD"},       {0x1000, "SVCD"},  {0x8000, "DVD"},  {0x12100, "DVB"},
      {0x13100, "MicroMV"}, {0x14100, "DVHS"}, {0x16100, "HDV"},
  };
  if (code == 0) return "none";
  for (const auto& [first, name] : sets) {
    if (code >= first && code < first + 0x10) return name;
  }
  return "result " + std::to_string(code);
}

TEST(ReferenceTables, PresetCodes) {
  const std::vector<row> rows =
      header_table("Preset code | bitrate_code | crc_state | Description returned | Format rules");
  ASSERT_FALSE(rows.empty());
  std::set<std::int32_t> listed;
  for (const row& r : rows) {
    SCOPED_TRACE("preset row " + r.at(0));
    const std::int32_t preset = number_of(r.at(0));
    EXPECT_TRUE(listed.insert(preset).second) << "listed twice";
    mpeg_a_settings s{};
    const char* description = mpegOutAudioDefaults(&s, preset);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description, r.at(3));
    EXPECT_EQ(s.bitrate_code, number_of(r.at(1)));
    EXPECT_EQ(s.crc_state, number_of(r.at(2)));
    EXPECT_EQ(s.layer, 2);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.psy_model, 2);
    EXPECT_EQ(s.emphasis + s.private_bit + s.copyright + s.original, 0);

    const std::string& rules = r.at(4);
    EXPECT_EQ(rules.substr(0, rules.find_first_of(" ,")), rule_set_of(preset));
    // "(44100 Hz)": the preset's values pass there and nowhere else;
    // "(any rate)": everywhere.
    const std::size_t hz_at = rules.find(" Hz)");
    const std::size_t open_at = rules.rfind('(', hz_at);
    if (hz_at != std::string::npos && open_at != std::string::npos) {
      const int rate = std::stoi(rules.substr(open_at + 1, hz_at - open_at - 1));
      for (std::int32_t hz : {32000, 44100, 48000}) {
        EXPECT_EQ(mpegOutAudioCheckSettings(&s, preset, hz) == 0, hz == rate) << hz;
      }
    } else if (rules.find("(any rate)") != std::string::npos) {
      for (std::int32_t hz : {32000, 44100, 48000}) {
        EXPECT_EQ(mpegOutAudioCheckSettings(&s, preset, hz), 0) << hz;
      }
    }
    const bool refused = rules.find("dual channel refused") != std::string::npos;
    if (refused || rules.find("dual channel allowed") != std::string::npos) {
      mpeg_a_settings dual = s;
      dual.mode = 2;
      EXPECT_EQ(mpegOutAudioCheckSettings(&dual, preset, 48000), refused ? 0x8005 : 0);
    }
  }
  // Every code the table does not list is not a preset.
  for (std::int32_t preset = -70000; preset < 70000;
       preset += preset < -20 || preset > 5000 ? 997 : 1) {
    if (listed.count(preset) != 0) continue;
    mpeg_a_settings s{};
    ASSERT_EQ(mpegOutAudioDefaults(&s, preset), nullptr) << "code " << preset;
  }
}

// A change of the preset's values (at its format's rate) that breaks one
// rule, by the rule's name and message in the header's table.
struct rule_case {
  const char* rule;
  const char* message;
  std::int32_t preset;
  std::int32_t rate;
  std::int32_t mpeg_a_settings::*field;  // null: the rate alone breaks it
  std::int32_t value;
  // Rules that fail only where a general rule fails too: seen in report-all
  // mode, where the result is the general rule's; their own code, pinned.
  std::int32_t report_all_code = 0;
};

const rule_case rule_cases[] = {
    {"general 1", "A021", 0, 22050, nullptr, 0},
    {"general 2", "A022", 0, 44100, &mpeg_a_settings::mode, 4},
    {"general 3", "A023", 0, 44100, &mpeg_a_settings::layer, 3},
    {"general 4", "A024", 0, 44100, &mpeg_a_settings::psy_model, 3},
    {"general 5", "A025", 0, 44100, &mpeg_a_settings::bitrate_code, 15},
    {"general 6", "A025", 0, 44100, &mpeg_a_settings::bitrate_code, 5},
    {"general 7", "A026", 0, 44100, &mpeg_a_settings::emphasis, 2},
    {"general 8", "A027", 0, 44100, &mpeg_a_settings::private_bit, 2},
    {"general 9", "A028", 0, 44100, &mpeg_a_settings::crc_state, 2},
    {"general 10", "A029", 0, 44100, &mpeg_a_settings::copyright, 2},
    {"general 11", "A030", 0, 44100, &mpeg_a_settings::original, 2},
    {"VCD 1", "A003", 1, 44100, &mpeg_a_settings::layer, 1},
    {"VCD 2", "A004", 1, 44100, &mpeg_a_settings::mode, 1},
    {"VCD 3", "A005", 1, 44100, &mpeg_a_settings::bitrate_code, 12},
    {"VCD 4", "A006", 1, 48000, nullptr, 0},
    {"SVCD 1", "A007", 3, 44100, &mpeg_a_settings::layer, 1},
    {"SVCD 2", "A008", 3, 44100, &mpeg_a_settings::crc_state, 0},
    {"SVCD 3", "A009", 3, 44100, &mpeg_a_settings::emphasis, 1},
    {"SVCD 4", "A010", 3, 44100, &mpeg_a_settings::mode, 3},
    {"SVCD 4", "A011", 3, 44100, &mpeg_a_settings::bitrate_code, 3, 0x1003},
    {"SVCD 5", "A012", 3, 48000, nullptr, 0},
    {"DVD 1", "A013", 4, 48000, &mpeg_a_settings::layer, 1},
    {"DVD 2", "A014", 4, 48000, &mpeg_a_settings::crc_state, 0},
    {"DVD 3", "A015", 4, 48000, &mpeg_a_settings::emphasis, 1},
    {"DVD 4", "A016", 4, 48000, &mpeg_a_settings::private_bit, 1},
    {"DVD 5", "A018", 4, 48000, &mpeg_a_settings::mode, 2},
    {"DVD 5", "A017", 4, 48000, &mpeg_a_settings::mode, 3},
    {"DVD 5", "A019", 4, 48000, &mpeg_a_settings::bitrate_code, 3, 0x8004},
    {"DVD 6", "A020", 4, 44100, nullptr, 0},
    {"DVB 1", "A032", 8, 48000, &mpeg_a_settings::layer, 3, 0x12100},
    {"DVB 2", "A033", 8, 48000, &mpeg_a_settings::crc_state, 0},
    {"DVB 3", "A034", 8, 48000, &mpeg_a_settings::emphasis, 1},
    {"MicroMV 1", "A035", 9, 48000, &mpeg_a_settings::layer, 1},
    {"MicroMV 2", "A036", 9, 48000, &mpeg_a_settings::crc_state, 0},
    {"MicroMV 3", "A037", 9, 48000, &mpeg_a_settings::emphasis, 1},
    {"MicroMV 4", "A038", 9, 44100, nullptr, 0},
    {"MicroMV 5", "A039", 9, 48000, &mpeg_a_settings::bitrate_code, 11},
    {"DVHS 1", "A040", 10, 48000, &mpeg_a_settings::layer, 3, 0x14100},
    {"DVHS 2", "A041", 10, 48000, &mpeg_a_settings::crc_state, 0},
    {"DVHS 3", "A042", 10, 48000, &mpeg_a_settings::emphasis, 1},
    {"DVHS 4", "A043", 10, 48000, &mpeg_a_settings::bitrate_code, 7},
    {"HDV 1", "A044", 18, 48000, &mpeg_a_settings::layer, 1},
    {"HDV 2", "A045", 18, 48000, &mpeg_a_settings::crc_state, 0},
    {"HDV 3", "A046", 18, 48000, &mpeg_a_settings::emphasis, 1},
    {"HDV 4", "A047", 18, 44100, nullptr, 0},
    {"HDV 5", "A048", 18, 48000, &mpeg_a_settings::bitrate_code, 11},
};

TEST(ReferenceTables, ValidationRulesGiveTheirCodeAndMessage) {
  const std::vector<row> rows = header_table("Result | Rule | Fails when | Message");
  std::set<std::pair<std::string, std::string>> documented;
  for (const row& r : rows) {
    SCOPED_TRACE(r.at(1) + " " + r.at(3));
    const std::int32_t code = number_of(r.at(0));
    documented.insert({r.at(1), r.at(3)});
    if (r.at(1) == "null settings") {
      const check_result got = check(nullptr, 0, 44100, 0);
      EXPECT_EQ(got.code, code);
      EXPECT_EQ(got.codes_sent, std::vector<std::string>{r.at(3)});
      continue;
    }
    const rule_case* found = nullptr;
    for (const rule_case& c : rule_cases) {
      if (r.at(1) == c.rule && r.at(3) == c.message) found = &c;
    }
    ASSERT_NE(found, nullptr) << "no case breaks this rule";
    mpeg_a_settings s = defaults_of(found->preset);
    if (found->field != nullptr) s.*(found->field) = found->value;
    if (found->report_all_code != 0) {
      const check_result got = check(&s, found->preset, found->rate, MPAENC_CHECK_REPORT_ALL);
      EXPECT_GE(got.code, MPAENC_GENERAL_RULE_MIN) << "a general rule fails too";
      EXPECT_NE(std::find(got.codes_sent.begin(), got.codes_sent.end(), r.at(3)),
                got.codes_sent.end());
      EXPECT_EQ(code, found->report_all_code);
    } else {
      const check_result got = check(&s, found->preset, found->rate, 0);
      EXPECT_EQ(got.code, code);
      EXPECT_EQ(got.codes_sent, std::vector<std::string>{r.at(3)});
    }
  }
  // Every rule is in the table.
  for (const rule_case& c : rule_cases) {
    EXPECT_EQ(documented.count({c.rule, c.message}), 1u) << c.rule << " " << c.message;
  }
  EXPECT_EQ(documented.count({"null settings", "A031"}), 1u);
}

TEST(ReferenceTables, MessageTexts) {
  const std::vector<row> rows = header_table("Code | Text | Sink | When it appears");
  std::set<std::int32_t> coded;
  std::set<std::string> uncoded;
  for (const row& r : rows) {
    SCOPED_TRACE(r.at(0) + " " + r.at(1));
    if (r.at(0) == "none") {
      uncoded.insert(r.at(1));
      continue;
    }
    ASSERT_EQ(r.at(0).size(), 4u);
    const std::int32_t code = std::stoi(r.at(0).substr(1));
    EXPECT_TRUE(coded.insert(code).second) << "listed twice";
    const char* format = message_format(code);
    ASSERT_NE(format, nullptr) << "the library has no such message";
    EXPECT_EQ(r.at(1), format);
  }
  EXPECT_EQ(coded.size(), 48u);
  for (const message_entry& m : message_table) EXPECT_EQ(coded.count(m.code), 1u) << m.code;
  EXPECT_EQ(uncoded, (std::set<std::string>{sent_bits_format, no_frame_format, avg_slots_format}));
}

}  // namespace
}  // namespace mpaenc
