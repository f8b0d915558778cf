// The tables window: the tables panel on its own, shown once everything it reads is in step, so
// a table is never built from a half-loaded scene.

import { useEffect } from 'preact/hooks';
import { flattenRules } from '../../data/filter/rules';
import { startColorizeSync } from '../../data/sync/colors';
import { startFilterSync } from '../../data/sync/filter_result';
import { savedFilters } from '../../data/filter/saved_filters';
import { hubValue } from '../../platform/hub_keys';
import { sharedState } from '../../platform/shared_state';
import { TablesPanel } from './TablesPanel';
import { applied, building, pending, startTables, startTablesSync, table } from './state';
import {
  followModelsPassively,
  modelsInStep,
  triangleIndexReady,
  windowModels,
} from '../../data/sync/window_models';
import { t } from '../../translations';

/** Filter rules that read element geometry; a scope using one needs the triangle index. */
export const GEOMETRY_RULES = ['dimension', 'worldCoord', 'triangles'] as const;

export interface TablesReadiness {
  connected: boolean;
  dataReady: boolean;
  inStep: boolean;
  scopeNeedsGeometry: boolean;
  modelCount: number;
  triangleIndexReady: boolean;
}

export function tablesReady(r: TablesReadiness): boolean {
  if (!r.connected || !r.dataReady || !r.inStep) return false;
  return !r.scopeNeedsGeometry || r.modelCount === 0 || r.triangleIndexReady;
}

// The applied table is built and its scope is not waiting for a filter run.
function tablesDataReady(): boolean {
  return table.value !== null && !building.value && !pending.value;
}

// The rule kinds the applied table reads: its saved filter's, and its geometry columns'.
function savedScopeRuleKinds(): readonly string[] {
  const c = applied.value;
  // Geometry columns read the same index as geometry rules.
  const kinds: string[] = c.columns.flatMap((col) =>
    col.kind === 'geometry' ? ['worldCoord'] : col.kind === 'triangles' ? ['triangles'] : [],
  );
  if (c.scope !== 'filter' || c.savedFilterId === null) return kinds;
  const saved = savedFilters.value.find((f) => f.id === c.savedFilterId);
  return saved ? [...kinds, ...flattenRules(saved.rules).map((r) => r.kind)] : kinds;
}

export function scopeNeedsGeometry(ruleKinds: readonly string[]): boolean {
  return ruleKinds.some((k) => (GEOMETRY_RULES as readonly string[]).includes(k));
}

export function TablesWindow() {
  useEffect(() => followModelsPassively(), []);
  // The window is no side page: it follows the filter result and shares the chart's colours
  // itself.
  useEffect(() => startFilterSync(false), []);
  useEffect(() => startColorizeSync(), []);
  useEffect(() => {
    const stopSync = startTablesSync();
    const stop = startTables();
    return () => {
      stop();
      stopSync();
    };
  }, []);
  const mode = hubValue<string>('tables.window.mode').value;
  const ready = tablesReady({
    connected: sharedState.ready.value,
    dataReady: tablesDataReady(),
    inStep: modelsInStep(),
    scopeNeedsGeometry: scopeNeedsGeometry(savedScopeRuleKinds()),
    modelCount: windowModels().length,
    triangleIndexReady: triangleIndexReady(),
  });
  return (
    <div class="tables-window">
      {ready ? (
        <TablesPanel windowed mode={typeof mode === 'string' ? mode : 'table'} />
      ) : (
        <p class="window-loading" data-tables-loading>
          {t('settings.nativeLoadingModels')}
        </p>
      )}
    </div>
  );
}
