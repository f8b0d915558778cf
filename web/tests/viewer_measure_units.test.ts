import { describe, expect, test } from 'vitest';
import {
  formatAngle,
  formatArea,
  formatBoxLabel,
  formatLength,
  formatVolume,
  unitSystemFor,
} from '../src/viewer/measure/units';

describe('measurement unit system', () => {
  test.each([
    [0.3048, 'imperial'],
    [0.0254, 'imperial'],
    [0.9144, 'imperial'],
    [1609.344, 'imperial'],
    [0.3048 * 1.0009, 'imperial'],
    [0.3048 * 1.0011, 'metric'],
    [0.0254 * 0.9991, 'imperial'],
    [1, 'metric'],
    [0.001, 'metric'],
    [null, 'metric'],
    [undefined, 'metric'],
    [Number.NaN, 'metric'],
  ])('scale %s is %s', (scale, system) => {
    expect(unitSystemFor(scale)).toBe(system);
  });
});

describe('length texts', () => {
  test.each([
    [1.2345, '1,234.5 mm'],
    [0, '0.0 mm'],
    [0.00005, '0.1 mm'],
    [1234.5678, '1,234,567.8 mm'],
    [-0.5, '-500.0 mm'],
    [-0.00001, '0.0 mm'],
  ])('metric %s m gives %s', (m, text) => {
    expect(formatLength(m, 'metric')).toBe(text);
  });

  test.each([
    [0.0127, '1/2"'],
    [0, '0"'],
    [1, `3'-3 3/8"`],
    [0.3048, "1'"],
    [0.0254, '1"'],
    [0.3048 + 0.0254, `1'-1"`],
    [0.3048 + 0.0127, `1'-1/2"`],
    [0.0254 / 16, '1/16"'],
    [0.0254 * (5 + 12 / 16), '5 3/4"'],
    [0.0254 * 11.99, "1'"],
    [-1, `-3'-3 3/8"`],
    [-0.0001, '0"'],
    [3.048, "10'"],
  ])('imperial %s m gives %s', (m, text) => {
    expect(formatLength(m, 'imperial')).toBe(text);
  });
});

describe('area, volume and angle texts', () => {
  test.each([
    [0.5, 'metric', '0.500 m²'],
    [2, 'metric', '2.00 m²'],
    [0.9994, 'metric', '0.999 m²'],
    [1, 'metric', '1.00 m²'],
    [12345.678, 'metric', '12,345.68 m²'],
    [1, 'imperial', '10.76 ft²'],
    [1000, 'imperial', '10,763.91 ft²'],
  ] as const)('area %s in %s gives %s', (v, system, text) => {
    expect(formatArea(v, system)).toBe(text);
  });

  test.each([
    [0.25, 'metric', '0.250 m³'],
    [3, 'metric', '3.00 m³'],
    [1, 'imperial', '35.31 ft³'],
    [100, 'imperial', '3,531.47 ft³'],
  ] as const)('volume %s in %s gives %s', (v, system, text) => {
    expect(formatVolume(v, system)).toBe(text);
  });

  test.each([
    [90, '90.0°'],
    [45.25, '45.3°'],
    [0, '0.0°'],
  ])('angle %s gives %s', (deg, text) => {
    expect(formatAngle(deg)).toBe(text);
  });

  test('the dimension box label has the three sides and the volume', () => {
    expect(formatBoxLabel({ length: 2, width: 1, height: 0.5, volume: 1 }, 'metric')).toEqual([
      '2,000.0 mm × 1,000.0 mm × 500.0 mm',
      '1.00 m³',
    ]);
  });
});
