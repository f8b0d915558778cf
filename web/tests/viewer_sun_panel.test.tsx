import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { SunStore } from '../src/viewer/sun/store';
import { SunSkyPanel } from '../src/viewer/sun/SunSkyPanel';
import type { SunSite } from '../src/viewer/sun/position';
import { newRoot, tearDownView } from './view_root';

const SITE: SunSite = {
  label: 'Quito',
  modelName: 'house.ifc',
  latitude: -0.2,
  longitude: -78.5,
  trueNorth: 0,
};
let root: HTMLElement;
let store: SunStore;

beforeEach(() => {
  vi.useFakeTimers();
  root = newRoot();
  store = new SunStore();
});

afterEach(() => {
  store.pause();
  tearDownView(root, null);
  vi.useRealTimers();
  window.localStorage.clear();
});

const notes = () => [...root.querySelectorAll('[data-sun-note]')].map((n) => n.textContent);
const show = (site: SunSite | null, onSetLocation?: () => void) =>
  act(() => render(<SunSkyPanel store={store} site={site} onSetLocation={onSetLocation} />, root));

describe('sun and sky panel', () => {
  test('without a site it explains the generic arc and its altitude', () => {
    store.update({ timeOfDay: 5 });
    const open = vi.fn();
    show(null, open);
    expect(root.querySelector('[data-sun-time]')!.textContent).toBe('05:00');
    expect(notes()).toEqual([
      "No georeferenced model loaded, so this is a generic day arc, not a solar study. Set a location in the Location tab of the model's properties",
      'Sun 6° above the horizon — a plain east→west arc, no georeference used.',
    ]);
    // The words open the Location tab.
    act(() => root.querySelector<HTMLButtonElement>('[data-sun-set-location]')!.click());
    expect(open).toHaveBeenCalledTimes(1);
  });

  test('with a site the real sun is named, and at night the arc is used instead', () => {
    store.update({ date: '2025-09-22', timeOfDay: 12 });
    show(SITE);
    expect(notes()).toEqual(['Real sun position for Quito (from house.ifc).']);
    act(() => store.update({ timeOfDay: 2 }));
    show(SITE);
    expect(notes()[0]).toBe(
      'The sun is below the horizon at this time — showing the generic day arc instead.',
    );
  });

  test('play turns the sun on and runs the study; pause stops it', () => {
    show(null);
    act(() => root.querySelector<HTMLButtonElement>('[data-sun-play]')!.click());
    expect(store.settings.value.enabled).toBe(true);
    act(() => {
      vi.advanceTimersByTime(80 * 15);
    });
    expect(store.settings.value.timeOfDay).toBeCloseTo(14, 9);
    show(null);
    act(() => root.querySelector<HTMLButtonElement>('[data-sun-play]')!.click());
    expect(store.playing.value).toBe(false);
    expect(JSON.parse(window.localStorage.getItem('norvel:sunsky')!)).toMatchObject({
      enabled: true,
    });
  });
});
