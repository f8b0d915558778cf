// The colour panel's state and actions. Applying writes the page's colour overrides
// (`colorizeColors`), which the colour sync mirrors into the shared colour key for the views.

import { signal } from '@preact/signals';
import { colorizeColors, colorizeShared, type ColorMap } from '../../data/sync/colors';
import { pageModels, type PageModel } from '../../data/sync/models';
import { hubValue } from '../../platform/hub_keys';
import {
  buildLegend,
  collectValues,
  groupByValue,
  legendOverrides,
  rememberedColors,
  type ColorMode,
  type LegendRow,
  type Rgb,
  type SourceKind,
} from './colorize';

export interface ColorizeState {
  active: boolean;
  mode: ColorMode;
  sourceKind: SourceKind;
  psetName: string;
  propertyName: string;
  exactValue: string;
  valueIsColor: boolean;
  busy: boolean;
  legend: LegendRow[];
  /** Colours a preset brought, kept until the next apply. */
  pending: Map<string, Rgb> | null;
  /** Raised by every clear, so the views drop the colours. */
  clears: number;
}

export const INITIAL_COLORIZE: ColorizeState = {
  active: false,
  mode: 'table',
  sourceKind: 'ifcType',
  psetName: '',
  propertyName: '',
  exactValue: '',
  valueIsColor: false,
  busy: false,
  legend: [],
  pending: null,
  clears: 0,
};

export const colorize = signal<ColorizeState>(INITIAL_COLORIZE);

export function patch(next: Partial<ColorizeState>): void {
  colorize.value = { ...colorize.peek(), ...next };
}

/** Why apply is refused, as a translation key; null when it may run. */
export function applyBlocker(s: ColorizeState, models: readonly PageModel[]): string | null {
  if (models.length === 0) return 'color.needModel';
  if (s.sourceKind === 'property' && s.propertyName.trim() === '') return 'color.needProperty';
  if (s.mode === 'exact' && s.exactValue.trim() === '') return 'color.needExact';
  if (s.busy) return 'color.busy';
  return null;
}

function overridesOf(legend: readonly LegendRow[]): ColorMap {
  return legendOverrides(legend) ?? new Map();
}

/** Computes the legend of the current settings and applies it; false when refused or failed. */
export async function applyColorize(
  models: readonly PageModel[] = pageModels.peek(),
): Promise<boolean> {
  const s = colorize.peek();
  if (applyBlocker(s, models) !== null) return false;
  patch({ busy: true });
  try {
    const values = await collectValues(models, {
      kind: s.sourceKind,
      psetName: s.psetName,
      propertyName: s.propertyName,
    });
    const now = colorize.peek();
    const legend = buildLegend(groupByValue(values), {
      mode: now.mode,
      exactValue: now.exactValue,
      valueIsColor: now.sourceKind === 'property' && now.valueIsColor,
      remembered: rememberedColors(now.legend, now.pending),
    });
    colorizeColors.value = overridesOf(legend);
    patch({ legend, active: true, pending: null });
    return true;
  } catch (err) {
    console.warn('Colorize failed:', err);
    return false;
  } finally {
    patch({ busy: false });
  }
}

/** Changes one legend row's colour; it is applied with the next apply. */
export function setLegendColor(value: string, color: Rgb): void {
  patch({
    legend: colorize.peek().legend.map((r) => (r.value === value ? { ...r, color } : r)),
  });
}

/**
 * Whether a colouring is applied now. A page that shares its colouring through the hub asks the
 * hub, so a clear made in another view hides this view's clear button too; a page on its own has
 * only its own colours.
 */
export function colorizeShown(): boolean {
  if (colorizeShared.value) {
    const shared = hubValue<unknown>('colors.colorize').value;
    return Array.isArray(shared) && shared.length > 0;
  }
  return colorizeColors.value.size > 0;
}

export function clearColorize(): void {
  const s = colorize.peek();
  colorizeColors.value = new Map();
  patch({ active: false, legend: [], clears: s.clears + 1 });
}

export function resetColorize(): void {
  clearColorize();
  patch({
    mode: 'table',
    sourceKind: 'ifcType',
    psetName: '',
    propertyName: '',
    exactValue: '',
    valueIsColor: false,
    pending: null,
  });
}

/** Sets the legend from another feature's groups and applies it. */
export function applyGroups(groups: readonly Omit<LegendRow, 'count'>[]): void {
  const legend = groups.map((g) => ({ ...g, ids: [...g.ids], count: g.ids.length }));
  const overrides = overridesOf(legend);
  colorizeColors.value = overrides;
  patch({ legend, active: overrides.size > 0 });
}
