import { describe, expect, test } from 'vitest';
import { QuantityType as Q } from '../src/data/model_store';
import {
  formatLength,
  formatQuantity,
  fromSi,
  lengthDerivedScales,
  lengthUnitName,
  toSi,
} from '../src/panels/properties/format';
import { MINI_PROJECT_SCALES, miniProject } from './properties_fixture';

describe('quantity text', () => {
  test.each([
    [2.5, Q.Length, '2.5 m'],
    [1.30162267373, Q.Length, '1.302 m'],
    [2.91563478924, Q.Area, '2.916 m²'],
    [0.249286723059, Q.Volume, '0.249 m³'],
    [3.31199999988029, Q.Weight, '3.312 kg'],
    [3600, Q.Time, '3,600 s'],
    [12, Q.Count, '12'],
    [1234567.8912, Q.Number, '1,234,567.891'],
    [0.0004, Q.Length, '0 m'],
    [-1.5, Q.Length, '-1.5 m'],
    [NaN, Q.Length, '—'],
    [undefined, Q.Area, '—'],
    [null, Q.Volume, '—'],
  ])('%s of type %i reads %j', (value, type, text) => {
    expect(formatQuantity(value, type, 'en')).toBe(text);
  });

  test('grouping follows the locale', () => {
    expect(formatQuantity(1234.5, Q.Length, 'de')).toBe('1.234,5 m');
  });
});

describe('SI conversion', () => {
  const mm = { length: 0.001, area: 1e-6, volume: 1e-9, mass: 1, time: 1 };

  test('a millimetre length of 2500 is 2.5 m; entering 3 stores 3000', () => {
    expect(formatQuantity(toSi(2500, Q.Length, mm), Q.Length, 'en')).toBe('2.5 m');
    expect(fromSi(3, Q.Length, mm)).toBe(3000);
  });

  test('values going back are rounded to 12 significant digits', () => {
    expect(fromSi(0.1 + 0.2, Q.Length, { ...mm, length: 1 })).toBe(0.3);
    expect(fromSi(1.23456789012345, Q.Area, mm)).toBe(1234567.89012);
  });

  test('without declared units, area and volume follow the length unit', () => {
    const store = miniProject();
    const scales = lengthDerivedScales(store);
    expect(scales).toEqual({
      length: 0.001,
      area: 0.001 ** 2,
      volume: 0.001 ** 3,
      mass: 1,
      time: 1,
    });
    expect(formatQuantity(toSi(2500, Q.Area, { ...scales, area: 1e-6 }), Q.Area, 'en')).toBe(
      '0.003 m²',
    );
  });

  test('declared square and cubic metres in a millimetre model stay as they are', () => {
    expect(
      formatQuantity(toSi(229.999999991032, Q.Length, MINI_PROJECT_SCALES), Q.Length, 'en'),
    ).toBe('0.23 m');
    expect(
      formatQuantity(toSi(0.0656999999976053, Q.Area, MINI_PROJECT_SCALES), Q.Area, 'en'),
    ).toBe('0.066 m²');
    expect(
      formatQuantity(toSi(0.000413999999985036, Q.Volume, MINI_PROJECT_SCALES), Q.Volume, 'en'),
    ).toBe('0 m³');
  });

  test('counts and numbers are never scaled', () => {
    expect(toSi(7, Q.Count, mm)).toBe(7);
    expect(fromSi(7, Q.Number, mm)).toBe(7);
  });
});

describe('length unit names', () => {
  test.each([
    [1, 'm', 'Meters'],
    [1.0000005, 'm', 'Meters'],
    [null, 'm', 'Meters'],
    [undefined, 'm', 'Meters'],
    [0, 'm', 'Meters'],
    [0.001, 'mm', 'Millimeters'],
    [0.00105, 'mm', 'Millimeters'],
    [0.01, 'cm', 'Centimeters'],
    [0.0105, 'cm', 'Centimeters'],
    [0.0254, 'in', 'Inches'],
    [0.3048, 'ft', 'Feet'],
    [0.31, 'ft', 'Feet'],
    [0.1, '', '× 0.1'],
    [1000, '', '× 1000'],
  ])('a scale of %s is %j / %j', (scale, short, long) => {
    expect(lengthUnitName(scale)).toEqual({ short, long });
  });

  test('lengths carry the short name', () => {
    expect(formatLength(360, 0.001, 'en')).toBe('360 mm');
    expect(formatLength(0.3604, 1, 'en')).toBe('0.36 m');
    expect(formatLength(12.3456, 0.1, 'en')).toBe('12.346');
  });
});
