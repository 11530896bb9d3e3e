/*
 * Turns doubles and clock times into text, and ISO-8601 text back into clock times. Both number
 * formatters settle NaN and infinity first, build digits from the absolute value and put the minus
 * sign on last. QDateTime stops at milliseconds, so the time helper and the parser carry the finer
 * digits separately as microseconds.
 */
#include "core/base/format.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace corvell {

std::string formatFixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (decimals < 0) decimals = 0;
  // glibc prints the exact decimal expansion of a double when asked for enough digits; round
  // that string by hand so ties go away from zero instead of to even.
  std::vector<char> buf(400);
  // The 30 extra digits keep snprintf's own rounding far to the right of the digit that decides
  // ours, and guarantee a decimal point even when decimals is 0.
  int n = std::snprintf(buf.data(), buf.size(), "%.*f", decimals + 30, std::fabs(value));
  std::string s(buf.data(), static_cast<size_t>(n));
  const size_t point = s.find('.');
  std::string digits = s.substr(0, point) + s.substr(point + 1);
  const size_t intLen = point;
  const size_t keep = intLen + static_cast<size_t>(decimals);
  // One digit decides: an exact half has a 5 here, so this test sends ties up in magnitude.
  bool roundUp = digits[keep] >= '5';
  digits.resize(keep);
  if (roundUp) {
    // Carry leftwards through nines. 9.99 to one decimal keeps "99", turns it into "00", runs off
    // the front and gains a leading 1: "100", laid out as 10.0.
    int i = static_cast<int>(keep) - 1;
    while (i >= 0) {
      if (digits[i] == '9') {
        digits[i] = '0';
        --i;
      } else {
        ++digits[i];
        break;
      }
    }
    if (i < 0) digits.insert(digits.begin(), '1');
  }
  const size_t newIntLen = digits.size() - static_cast<size_t>(decimals);
  std::string out = digits.substr(0, newIntLen);
  if (decimals > 0) out += "." + digits.substr(newIntLen);
  // A value that rounds to nothing loses its sign: -0.001 to two decimals is "0.00".
  bool allZero = out.find_first_not_of("0.") == std::string::npos;
  if (std::signbit(value) && !allZero) out.insert(out.begin(), '-');
  return out;
}

std::string formatDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Zero is settled here because the value < 0 test at the end would lose the sign of -0.0.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits and exponent, then laid out like ECMAScript's Number::toString
  // with ".0" added to integral values.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  // atoi takes the sign and the padding zero: 1234.5 gives "1.2345e+03", so exp is 3, n is 4 and
  // the point goes after the fourth digit.
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  const int k = static_cast<int>(digits.size());
  const int n = exp + 1;  // position of the decimal point relative to the digits
  std::string out;
  // No digit falls after the point. 1e20 has k = 1 and n = 21 and gets 20 zeros; 1e21 has n = 22
  // and takes the exponent form.
  if (k <= n && n <= 21) {
    out = digits + std::string(static_cast<size_t>(n - k), '0') + ".0";
  } else if (0 < n && n <= 21) {
    out = digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out = "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    const int e2 = n - 1;
    out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += "e";
    out += e2 >= 0 ? "+" : "-";
    out += std::to_string(std::abs(e2));
  }
  if (value < 0) out.insert(out.begin(), '-');
  return out;
}

std::string formatDoubleList(const std::vector<double>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += formatDouble(values[i]);
  }
  return text + "]";
}

namespace {

std::string isoFrom(Timestamp t, bool utc) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  long long ms = us / 1000;
  long long micro = us % 1000;
  // Division truncates towards zero, so times before 1970 can leave a negative remainder. -1500 us
  // splits into -1 ms and -500 us, which becomes -2 ms and 500 us.
  if (micro < 0) {
    micro += 1000;
    ms -= 1;
  }
  QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, utc ? Qt::UTC : Qt::LocalTime);
  std::string s = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
  if (micro != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03lld", micro);
    s += buf;
  }
  if (utc) s += "Z";
  return s;
}

}  // namespace

std::string formatLocalIso(Timestamp t) { return isoFrom(t, false); }
std::string formatUtcIso(Timestamp t) { return isoFrom(t, true); }

std::optional<Timestamp> parseIsoTimestamp(const std::string& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)"
      R"((Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const auto m = pattern.match(QString::fromStdString(text).trimmed());
  if (!m.hasMatch()) return std::nullopt;
  // Groups the text leaves out count as 0, so a bare date means midnight.
  auto number = [&m](int group) {
    return m.captured(group).isEmpty() ? 0 : m.captured(group).toInt();
  };
  const QDate date(number(1), number(2), number(3));
  const QTime time(number(4), number(5), number(6));
  if (!date.isValid() || !time.isValid()) return std::nullopt;

  QDateTime dt;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) {
    dt = QDateTime(date, time);  // no zone: the machine's local time
  } else if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0) {
    dt = QDateTime(date, time, QTimeZone::utc());
  } else {
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    // +0530 and +05:30 both give 19800 seconds; -05:30 gives -19800.
    const int seconds =
        (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    dt = QDateTime(date, time, QTimeZone(seconds));
  }
  if (!dt.isValid()) return std::nullopt;

  // Microsecond precision survives the round trip; finer digits are dropped.
  const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
  using namespace std::chrono;
  // The clock counts nanoseconds in 64 bits (about 1678 to 2262): a time outside that is no time
  // this program wrote, and converting it would overflow.
  constexpr auto kLimit = duration_cast<milliseconds>(system_clock::duration::max()) - seconds(1);
  const milliseconds sinceEpoch(dt.toMSecsSinceEpoch());
  if (sinceEpoch > kLimit || sinceEpoch < -kLimit) return std::nullopt;
  // The fraction is added forwards even before 1970, matching the split in isoFrom. The second
  // held back in kLimit leaves room for it.
  return Timestamp(duration_cast<system_clock::duration>(sinceEpoch) +
                   duration_cast<system_clock::duration>(microseconds(fraction.toLongLong())));
}

}  // namespace corvell
