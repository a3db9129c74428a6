// Texts the rows and widgets show, written exactly as the desktop writes
// them.

export function zero_padded(value: number, digits: number): string {
  const text = String(value);
  return text.length < digits ? "0".repeat(digits - text.length) + text : text;
}

// Whole seconds as "HH:MM:SS"; hours are not wrapped.
export function format_duration(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  return (
    zero_padded(Math.floor(s / 3600), 2) +
    ":" +
    zero_padded(Math.floor((s % 3600) / 60), 2) +
    ":" +
    zero_padded(s % 60, 2)
  );
}

// The shortest text that reads back to the same value, in fixed notation
// (never an exponent): 1e21 is "1000000000000000000000".
export function shortest_text(value: number): string {
  if (Number.isNaN(value)) return "nan";
  if (!Number.isFinite(value)) return value < 0 ? "-inf" : "inf";
  if (Object.is(value, -0)) return "-0";
  const sci = value.toExponential();
  const e = sci.indexOf("e");
  let mantissa = sci.slice(0, e);
  let sign = "";
  if (mantissa.startsWith("-")) {
    sign = "-";
    mantissa = mantissa.slice(1);
  }
  const digits = mantissa.replace(".", "");
  const point = 1 + Number(sci.slice(e + 1));
  if (point <= 0) return sign + "0." + "0".repeat(-point) + digits;
  if (point >= digits.length) return sign + digits + "0".repeat(point - digits.length);
  return sign + digits.slice(0, point) + "." + digits.slice(point);
}

// One decimal, ties of the exact binary value to even (as the desktop's
// fixed formatting does; toFixed would round 0.25 up).
export function fixed_one(value: number): string {
  if (!Number.isFinite(value)) return shortest_text(value);
  const tenths = value * 10;
  if (Number.isInteger(value * 4) && !Number.isInteger(value * 2)) {
    const low = Math.floor(tenths);
    const even = low % 2 === 0 ? low : low + 1;
    const text = (even / 10).toFixed(1);
    return even === 0 && value < 0 ? "-" + text : text;
  }
  return value.toFixed(1);
}

// An output level as the volume popup writes it: whole decibels, -60 at
// and below silence, never "-0".
export function decibel_label(volume: number): string {
  let db = volume > 0 ? 20 * Math.log10(volume) : -60;
  if (!(db >= -60)) db = -60;
  const whole = Math.round(db);
  return String(whole === 0 ? 0 : whole) + " db";
}
