// The tables window: the tables panel on its own, shown once everything it reads is in step, so
// a table is never built from a half-loaded scene.

import { useEffect } from 'preact/hooks';
import { sharedState } from '../../platform/shared_state';
import { StandInPanel } from '../pending/standins';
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

// The tables panel brings its own data readiness and saved scope; its placeholder has neither.
function tablesDataReady(): boolean {
  return true;
}
function savedScopeRuleKinds(): readonly string[] {
  return [];
}

export function scopeNeedsGeometry(ruleKinds: readonly string[]): boolean {
  return ruleKinds.some((k) => (GEOMETRY_RULES as readonly string[]).includes(k));
}

export function TablesWindow() {
  useEffect(() => followModelsPassively(), []);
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
        <StandInPanel id="tables" />
      ) : (
        <p class="window-loading" data-tables-loading>
          {t('settings.nativeLoadingModels')}
        </p>
      )}
    </div>
  );
}
