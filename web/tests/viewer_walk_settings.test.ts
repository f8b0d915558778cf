import { describe, expect, test } from 'vitest';
import { crouchHeightOf, flyBody, personBody } from '../src/viewer/walk/body';
import { thirdPersonFigure } from '../src/viewer/walk/figure';
import { joystickAxes, look } from '../src/viewer/walk/input';
import {
  collides,
  passThroughTest,
  readWalkSettings,
  sanitizeWalkSettings,
  updateWalkSettings,
  type WalkSettings,
} from '../src/viewer/walk/settings';

describe('walk settings', () => {
  test.each([
    ['speed', 50, 20],
    ['speed', 0, 0.01],
    ['personHeight', 1.0, 1.3],
    ['personHeight', 3, 2.1],
    ['flySize', 0.1, 0.6],
    ['capsuleWidth', 5, 1],
    ['stepHeight', 0.1, 0.15],
    ['stepHeight', 0.3, 0.3],
    ['fovDeg', 170, 110],
    ['thirdPersonDist', -1, 0],
    ['speed', Number.NaN, 0.3],
    ['speed', '5', 0.3],
  ] as const)('setting %s to %s stores %s', (field, value, stored) => {
    const sink = { value: null as unknown };
    updateWalkSettings({ [field]: value } as unknown as Partial<WalkSettings>, sink);
    expect((sink.value as Record<string, unknown>)[field]).toBe(stored);
    expect(readWalkSettings(sink)[field]).toBe(stored);
  });

  test('a malformed record reads as the defaults', () => {
    const s = sanitizeWalkSettings({ mode: 'swim', active: 'yes', passThroughTypes: 'IfcDoor' });
    expect(s.mode).toBe('fly');
    expect(s.active).toBe(false);
    expect(s.passThroughTypes).toContain('IfcDoor');
    expect(s.passThroughTypes).toContain('IfcSpace');
    expect(sanitizeWalkSettings(null).speed).toBe(0.3);
  });

  test('pass-through types lose duplicates and compare case-insensitively', () => {
    const s = sanitizeWalkSettings({
      passThroughTypes: ['IfcDoor', 'IFCDOOR', 'ifcspace', ' ', 7],
    });
    expect(s.passThroughTypes).toEqual(['IfcDoor', 'ifcspace']);
    const passes = passThroughTest(s.passThroughTypes);
    expect(passes('IFCSPACE')).toBe(true);
    expect(passes('IfcWall')).toBe(false);
    expect(passes(undefined)).toBe(false);
  });

  test('walk mode always collides; the switch is fly mode’s', () => {
    const sink = { value: { mode: 'walk', collision: false } as unknown };
    expect(collides(readWalkSettings(sink))).toBe(true);
    updateWalkSettings({ collision: true }, sink);
    expect(readWalkSettings(sink).collision).toBe(false);
    updateWalkSettings({ mode: 'fly' }, sink);
    expect(collides(readWalkSettings(sink))).toBe(false);
    updateWalkSettings({ collision: true }, sink);
    expect(collides(readWalkSettings(sink))).toBe(true);
  });
});

describe('body', () => {
  test.each([
    [1.75, 0.6, 1.2005],
    [1.3, 0.6, 0.8918],
    [1.3, 1.0, 1.05],
    [2.1, 0.2, 1.4406],
  ])('height %s and width %s crouch to %s', (height, width, crouch) => {
    const b = personBody({ personHeight: height, capsuleWidth: width });
    expect(b.crouchHeight).toBeCloseTo(crouch, 9);
    expect(b.standEye).toBeCloseTo(height - 0.13, 9);
    expect(b.crouchEye).toBeCloseTo(crouch - 0.13, 9);
  });

  test('a height below 0.9 m keeps the default person', () => {
    expect(personBody({ personHeight: 0.5, capsuleWidth: 0.6 }).standHeight).toBe(1.75);
    expect(crouchHeightOf(0.5, 0.3)).toBe(0.7);
  });

  test('the flyer fits its size', () => {
    const b = flyBody({ flySize: 0.7, capsuleWidth: 0.6 });
    expect(b.standHeight).toBe(0.7);
    expect(2 * b.radius).toBeLessThan(0.7);
  });
});

describe('looking and touch', () => {
  test('a drag turns by 0.0025 rad per pixel and the pitch stops at ±1.45', () => {
    expect(look(0, 0, 100, 0).yaw).toBeCloseTo(0.25, 12);
    expect(look(0, 0, 0, -100).pitch).toBeCloseTo(0.25, 12);
    expect(look(0, 0, 0, -10000).pitch).toBe(1.45);
    expect(look(0, 0, 0, 10000).pitch).toBe(-1.45);
    expect(look(0.3, 0.1, Number.NaN, 5)).toEqual({ yaw: 0.3, pitch: 0.1 });
  });

  test('the joystick knob travels 46 px', () => {
    expect(joystickAxes(23, 0)).toEqual({ x: 0.5, y: -0 });
    const far = joystickAxes(0, -460);
    expect(far.x).toBeCloseTo(0, 12);
    expect(far.y).toBeCloseTo(1, 12);
  });
});

describe('third-person figure', () => {
  const project = (p: readonly [number, number, number]) => [p[0] * 100, -p[1] * 100] as const;

  test('sizes follow the projected height, within their bounds', () => {
    const f = thirdPersonFigure(project, [0, 0, 0], 1.75, 0.3, [1, 0, 0])!;
    expect(f.top[1]).toBeCloseTo(-175, 9);
    expect(f.headRadius).toBeCloseTo(0.085 * 175, 9);
    expect(f.strokeWidth).toBe(7.875);
    expect(f.shadow).toEqual({ center: [0, -0], rx: 30, ry: 12.6 });
    expect(f.hands[0][0]).toBeCloseTo(-0.85 * 30, 9);
    const far = thirdPersonFigure((p) => [p[0], -p[1]], [0, 0, 0], 1.75, 0.3, [1, 0, 0])!;
    expect(far.headRadius).toBe(4);
    expect(far.strokeWidth).toBe(2.5);
    expect(far.shadow.rx).toBe(8);
    expect(far.shadow.ry).toBe(3.36);
  });

  test('a point that cannot be projected draws nothing', () => {
    const above = (p: readonly [number, number, number]) => (p[1] > 1.7 ? null : project(p));
    expect(thirdPersonFigure(above, [0, 0, 0], 1.75, 0.3, [1, 0, 0])).toBeNull();
  });
});
