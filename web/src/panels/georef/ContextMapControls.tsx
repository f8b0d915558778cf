// The "Map in 3D view" switch and radius of the Location view, over the page's context-map
// controller. Shown only where the 3D view takes context meshes.

import { t } from '../../translations';
import {
  CONTEXT_RADII,
  type ContextError,
  type ContextSite,
} from '../../data/context_map/controller';
import { contextController, modelFrames } from './page';
import type { GeorefStore } from './store';

const ERROR_KEY: Record<Exclude<ContextError, null>, string> = {
  georef: 'location.errorGeoref',
  crs: 'location.errorCrs',
  nodata: 'location.errorNodata',
  build: 'location.errorBuild',
  service: 'location.tilesMissing',
};

/** The model's site for the context map, or null without a metric anchor or position. */
export function contextSiteOf(
  geo: GeorefStore,
  modelId: string,
  lengthUnitScale: number,
): ContextSite | null {
  const anchor = geo.metricAnchor(modelId);
  const s = geo.state(modelId);
  if (!anchor || s.status !== 'ok' || s.lat === null || s.lon === null) return null;
  return {
    conversion: anchor.mapConversion,
    crs: anchor.projectedCRS,
    lat: s.lat,
    lon: s.lon,
    frame: modelFrames.value.get(modelId) ?? null,
    lengthUnitScale,
  };
}

export function ContextMapControls(props: {
  geo: GeorefStore;
  modelId: string;
  lengthUnitScale?: number;
}) {
  const controller = contextController();
  if (!controller) return null;
  const state = controller.state.value;
  void props.geo.resolutions.value;
  const site = () => contextSiteOf(props.geo, props.modelId, props.lengthUnitScale ?? 1);
  return (
    <section class="prop-section loc-context">
      <label class="prop-row" title={t('location.context3dHint')}>
        <input
          type="checkbox"
          name="context3d"
          checked={state.enabled}
          onChange={(e) => {
            if ((e.currentTarget as HTMLInputElement).checked) void controller.enable(site());
            else void controller.disable();
          }}
        />
        <span>{t('location.context3d')}</span>
      </label>
      <label class="prop-row">
        <span class="prop-key">{t('location.radius')}</span>
        <select
          name="context-radius"
          value={String(state.radius)}
          onChange={(e) =>
            void controller.setRadius(Number((e.currentTarget as HTMLSelectElement).value))
          }
        >
          {CONTEXT_RADII.map((r) => (
            <option key={r} value={String(r)}>
              {r < 1000 ? `${r / 1000} km` : `${r / 1000} km`}
            </option>
          ))}
        </select>
      </label>
      {state.busy ? (
        <p class="prop-note" data-loc="context-status">
          {t('location.resolving')}
        </p>
      ) : null}
      {state.errorReason ? (
        <p class="prop-note" role="alert" data-loc="context-status">
          {t(ERROR_KEY[state.errorReason])}
        </p>
      ) : null}
    </section>
  );
}
