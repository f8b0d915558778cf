// Measurement texts: lengths in millimetres or feet and inches, areas and volumes in square and
// cubic metres or feet, angles in degrees. The unit system follows the model's length unit so a
// model drawn in feet is measured in feet. Grouping is fixed (comma thousands, point decimals)
// so labels read the same in every language.

export type UnitSystem = 'metric' | 'imperial';

/** Metres per unit of the imperial length units a model may declare. */
const IMPERIAL_SCALES = [0.3048, 0.0254, 0.9144, 1609.344];

/** Imperial when the metres-per-unit scale lies within 0.1 % of foot, inch, yard or mile. */
export function unitSystemFor(lengthUnitScale: number | null | undefined): UnitSystem {
  if (typeof lengthUnitScale !== 'number' || !Number.isFinite(lengthUnitScale)) return 'metric';
  return IMPERIAL_SCALES.some((u) => Math.abs(lengthUnitScale - u) <= 0.001 * u)
    ? 'imperial'
    : 'metric';
}

/** `value` with `decimals` fraction digits and comma thousands grouping; never "-0". */
export function groupedFixed(value: number, decimals: number): string {
  let text = Math.abs(value).toFixed(decimals);
  const negative = value < 0 && /[1-9]/.test(text);
  const dot = text.indexOf('.');
  const whole = dot < 0 ? text : text.slice(0, dot);
  const rest = dot < 0 ? '' : text.slice(dot);
  text = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',') + rest;
  return negative ? `-${text}` : text;
}

function gcd(a: number, b: number): number {
  while (b !== 0) [a, b] = [b, a % b];
  return a;
}

/** Feet and inches rounded to sixteenths: 1 m gives 3'-3 3/8". */
export function formatImperialLength(metres: number): string {
  const s = Math.round((Math.abs(metres) / 0.0254) * 16);
  const feet = Math.floor(s / 192);
  const r = s - 192 * feet;
  const inches = Math.floor(r / 16);
  const fraction = r % 16;
  const parts: string[] = [];
  if (feet > 0) parts.push(`${feet}'`);
  if (fraction > 0) {
    const d = gcd(fraction, 16);
    const frac = `${fraction / d}/${16 / d}`;
    parts.push(inches > 0 ? `${inches} ${frac}"` : `${frac}"`);
  } else if (inches > 0 || feet === 0) {
    parts.push(`${inches}"`);
  }
  // A value that rounds to zero carries no sign: "-0"" would be a length that is not there.
  return (metres < 0 && s > 0 ? '-' : '') + parts.join('-');
}

/** Millimetres with one decimal: 1.2345 m gives "1,234.5 mm". */
export function formatMetricLength(metres: number): string {
  return `${groupedFixed(metres * 1000, 1)} mm`;
}

export function formatLength(metres: number, system: UnitSystem): string {
  return system === 'imperial' ? formatImperialLength(metres) : formatMetricLength(metres);
}

/** Square metres with 3 decimals below 1 m², else 2; square feet with 2. */
export function formatArea(squareMetres: number, system: UnitSystem): string {
  if (system === 'imperial') return `${groupedFixed(squareMetres * 10.7639104, 2)} ft²`;
  return `${groupedFixed(squareMetres, Math.abs(squareMetres) < 1 ? 3 : 2)} m²`;
}

/** Cubic metres with 3 decimals below 1 m³, else 2; cubic feet with 2. */
export function formatVolume(cubicMetres: number, system: UnitSystem): string {
  if (system === 'imperial') return `${groupedFixed(cubicMetres * 35.3146667, 2)} ft³`;
  return `${groupedFixed(cubicMetres, Math.abs(cubicMetres) < 1 ? 3 : 2)} m³`;
}

/** Degrees with one decimal and the degree sign. */
export function formatAngle(degrees: number): string {
  return `${degrees.toFixed(1)}°`;
}

/** The dimension box's two label lines: "{L} × {W} × {H}" and the volume. */
export function formatBoxLabel(
  box: { length: number; width: number; height: number; volume: number },
  system: UnitSystem,
): [string, string] {
  const l = (v: number) => formatLength(v, system);
  return [
    `${l(box.length)} × ${l(box.width)} × ${l(box.height)}`,
    formatVolume(box.volume, system),
  ];
}
