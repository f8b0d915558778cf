// Orders XSD dates, times, date-times and durations. A zoned and an unzoned instant are ordered
// only when they are more than 14 hours apart (the unzoned one could lie in any zone); durations
// are ordered only when adding them to four reference dates agrees on the answer, since a month
// has no fixed length.

export type Order = -1 | 0 | 1;

interface Instant {
  /** Milliseconds, zone applied when there is one. */
  ms: number;
  zoned: boolean;
}

const ZONE = '(Z|[+-](?:(?:0\\d|1[0-3]):[0-5]\\d|14:00))?';
const DATE_RE = new RegExp(`^(-?\\d{4,})-(\\d{2})-(\\d{2})${ZONE}$`);
const TIME_RE = new RegExp(`^(\\d{2}):(\\d{2}):(\\d{2}(?:\\.\\d+)?)${ZONE}$`);
const DATETIME_RE = new RegExp(
  `^(-?\\d{4,})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2}(?:\\.\\d+)?)${ZONE}$`,
);
const DURATION_RE =
  /^(-)?P(?:(\d+)Y)?(?:(\d+)M)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?$/;

function zoneMinutes(z: string | undefined): number | null {
  if (z === undefined) return null;
  if (z === 'Z') return 0;
  const sign = z[0] === '-' ? -1 : 1;
  return sign * (Number(z.slice(1, 3)) * 60 + Number(z.slice(4, 6)));
}

function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

function utc(y: number, mo: number, d: number, h: number, mi: number, s: number): number {
  const date = new Date(0);
  date.setUTCFullYear(y, mo - 1, d);
  date.setUTCHours(h, mi, 0, 0);
  return date.getTime() + s * 1000;
}

function validDate(y: number, mo: number, d: number): boolean {
  return mo >= 1 && mo <= 12 && d >= 1 && d <= daysInMonth(y, mo);
}

function validTime(h: number, mi: number, s: number): boolean {
  return (h < 24 && mi < 60 && s < 60) || (h === 24 && mi === 0 && s === 0);
}

function instant(ms: number, zone: string | undefined): Instant {
  const z = zoneMinutes(zone);
  return { ms: z === null ? ms : ms - z * 60_000, zoned: z !== null };
}

export function parseXsdDate(text: string): Instant | null {
  const m = DATE_RE.exec(text.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (!validDate(y, mo, d)) return null;
  return instant(utc(y, mo, d, 0, 0, 0), m[4]);
}

export function parseXsdTime(text: string): Instant | null {
  const m = TIME_RE.exec(text.trim());
  if (!m) return null;
  const [h, mi, s] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (!validTime(h, mi, s)) return null;
  return instant(utc(1972, 1, 1, h, mi, s), m[4]);
}

export function parseXsdDateTime(text: string): Instant | null {
  const m = DATETIME_RE.exec(text.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = [m[1], m[2], m[3], m[4], m[5], m[6]].map(Number) as number[];
  if (!validDate(y!, mo!, d!) || !validTime(h!, mi!, s!)) return null;
  return instant(utc(y!, mo!, d!, h!, mi!, s!), m[7]);
}

export interface Duration {
  sign: 1 | -1;
  months: number;
  days: number;
  hours: number;
  minutes: number;
  seconds: number;
}

export function parseXsdDuration(text: string): Duration | null {
  const t = text.trim();
  const m = DURATION_RE.exec(t);
  if (!m || t.endsWith('T') || t === 'P' || t === '-P') return null;
  if (m.slice(2).every((x) => x === undefined)) return null;
  const n = (i: number) => (m[i] === undefined ? 0 : Number(m[i]));
  return {
    sign: m[1] ? -1 : 1,
    months: n(2) * 12 + n(3),
    days: n(4),
    hours: n(5),
    minutes: n(6),
    seconds: n(7),
  };
}

const HOURS_14 = 14 * 3600_000;

function compareInstants(a: Instant, b: Instant): Order | undefined {
  if (a.zoned === b.zoned) return a.ms < b.ms ? -1 : a.ms > b.ms ? 1 : 0;
  if (a.ms < b.ms - HOURS_14) return -1;
  if (a.ms > b.ms + HOURS_14) return 1;
  return undefined;
}

const REFERENCE_STARTS: readonly [number, number, number][] = [
  [1696, 9, 1],
  [1697, 2, 1],
  [1903, 3, 1],
  [1903, 7, 1],
];

function addDuration(start: [number, number, number], d: Duration): number {
  const [y, mo, day] = start;
  const months = mo - 1 + d.sign * d.months;
  const year = y + Math.floor(months / 12);
  const month = (((months % 12) + 12) % 12) + 1;
  const clamped = Math.min(day, daysInMonth(year, month));
  const base = utc(year, month, clamped, 0, 0, 0);
  return base + d.sign * (((d.days * 24 + d.hours) * 60 + d.minutes) * 60_000 + d.seconds * 1000);
}

export function compareDurations(a: Duration, b: Duration): Order | undefined {
  let answer: Order | undefined;
  for (const start of REFERENCE_STARTS) {
    const x = addDuration(start, a);
    const y = addDuration(start, b);
    const o: Order = x < y ? -1 : x > y ? 1 : 0;
    if (answer === undefined) answer = o;
    else if (answer !== o) return undefined;
  }
  return answer;
}

export type TemporalBase = 'date' | 'datetime' | 'time' | 'duration';

/** Parses a value of the base; null when it is not one. */
export function parseTemporal(base: TemporalBase, text: string): Instant | Duration | null {
  if (base === 'date') return parseXsdDate(text);
  if (base === 'time') return parseXsdTime(text);
  if (base === 'datetime') return parseXsdDateTime(text);
  return parseXsdDuration(text);
}

/** The order of two values of one base; undefined when either does not parse or it is not decided. */
export function compareTemporal(base: TemporalBase, a: string, b: string): Order | undefined {
  const x = parseTemporal(base, a);
  const y = parseTemporal(base, b);
  if (!x || !y) return undefined;
  if (base === 'duration') return compareDurations(x as Duration, y as Duration);
  return compareInstants(x as Instant, y as Instant);
}
