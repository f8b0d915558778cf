// The georeference store: every loaded model's georeference as its file states it and as the
// user's edits change it, its level of georeferencing, and where its centre lies on the earth.
// Resolution runs for every georeferenced model, so the sun finds a site with the view closed.

import type { GeorefEditValues } from '../../data/export/georef_write';
import { signal, type ReadonlySignal } from '@preact/signals';
import {
  extractGeoreference,
  gridNorthDeg as conversionGridNorth,
  NO_GEOREFERENCE,
  readSiteRef,
  readTrueNorthDeg,
  type GeoRecords,
  type GeoreferenceInfo,
  type MapConversionInfo,
  type ProjectedCrsInfo,
} from '../../data/crs/georef_info';
import { resolveEpsgCode, resolveProjection } from '../../data/crs/resolve';
import {
  computeFootprintRing,
  reprojectToLatLon,
  validateAnchor,
  type AnchorCheck,
  type ViewFrame,
} from '../../data/crs/reproject';
import proj4 from 'proj4';

/** A model as the store sees it. */
export interface GeoModel {
  id: string;
  name: string;
  records: GeoRecords | null;
  /** Metres per model length unit. */
  lengthUnitScale: number;
}

/** What the store writes edits through (the page's edit store). */
export interface GeorefEditPort {
  readonly version: ReadonlySignal<number>;
  setGeorefEdit(modelId: string, edit: unknown): boolean;
  setSiteRefEdit(modelId: string, edit: unknown): boolean;
  georefEditFor(modelId: string): unknown;
  siteRefEditFor(modelId: string): unknown;
  group<T>(fn: () => T): T;
}

/** A georeference edit as stored: the values and where they go (the export writes the same). */
export type GeorefEdit = GeorefEditValues;

export interface SiteRefEdit {
  lat: number;
  lon: number;
}

export type LoGeoRefBucket = 'l50' | 'l20' | 'le10';

export interface ResolutionState {
  status: 'unresolved' | 'resolving' | 'ok';
  key: string;
  lat: number | null;
  lon: number | null;
  footprint: [number, number][] | null;
  crsCheck: AnchorCheck | null;
}

export interface EditValues {
  crsName: string;
  eastings: number;
  northings: number;
  orthogonalHeight: number;
  rotationDeg: number;
  scale: number | null;
}

export interface MetricAnchor {
  mapConversion: MapConversionInfo;
  projectedCRS: ProjectedCrsInfo;
}

const UNRESOLVED: ResolutionState = {
  status: 'unresolved',
  key: 'none',
  lat: null,
  lon: null,
  footprint: null,
  crsCheck: null,
};

function crsOnly(name: string, base: ProjectedCrsInfo | null): ProjectedCrsInfo {
  return {
    id: base?.id ?? 0,
    name,
    description: null,
    geodeticDatum: null,
    verticalDatum: null,
    mapProjection: null,
    mapZone: null,
    mapUnit: null,
    // The file's map unit holds only for the file's own CRS.
    mapUnitScale: base && base.name === name ? base.mapUnitScale : 1,
  };
}

function isGeorefEdit(v: unknown): v is GeorefEdit {
  const e = v as GeorefEdit | null;
  return (
    !!e &&
    typeof e.crsName === 'string' &&
    Number.isFinite(e.eastings) &&
    Number.isFinite(e.northings)
  );
}

function isSiteEdit(v: unknown): v is SiteRefEdit {
  const e = v as SiteRefEdit | null;
  return !!e && Number.isFinite(e.lat) && Number.isFinite(e.lon);
}

/** The UTM zone CRS of a point and the grid convergence there (degrees). */
export function utmAnchorOf(
  lat: number,
  lon: number,
): { crsName: string; convergenceDeg: number; e: number; n: number } {
  const zone = Math.min(60, Math.max(1, Math.floor((lon + 180) / 6) + 1));
  const code = (lat >= 0 ? 32600 : 32700) + zone;
  const def = `+proj=utm +zone=${zone}${lat >= 0 ? '' : ' +south'} +datum=WGS84 +units=m +no_defs`;
  const fwd = proj4('WGS84', def);
  const step = lat > 89 ? -0.001 : 0.001;
  const [e, n] = fwd.forward([lon, lat]) as [number, number];
  const [e2, n2] = fwd.forward([lon, lat + step]) as [number, number];
  const d = Math.sign(step);
  const convergenceDeg = (Math.atan2(d * (e2 - e), d * (n2 - n)) * 180) / Math.PI;
  return { crsName: `EPSG:${code}`, convergenceDeg, e, n };
}

export class GeorefStore {
  private readonly fileInfo = new Map<string, { records: GeoRecords; info: GeoreferenceInfo }>();
  private readonly states = signal<ReadonlyMap<string, ResolutionState>>(new Map());
  private readonly frames = new Map<string, ViewFrame | null>();

  constructor(
    private readonly models: () => readonly GeoModel[],
    private readonly edits: GeorefEditPort,
  ) {}

  /** Bumped with every resolution change; views read it to re-render. */
  get resolutions(): ReadonlySignal<ReadonlyMap<string, ResolutionState>> {
    return this.states;
  }

  private model(id: string): GeoModel | null {
    return this.models().find((m) => m.id === id) ?? null;
  }

  /**
   * The file's georeference, read once per model's records. In the native layout the records
   * arrive after the model (its context records are fetched), so finding none is not kept: the
   * records read later decide.
   */
  infoFor(modelId: string): GeoreferenceInfo {
    const records = this.model(modelId)?.records;
    if (!records) return NO_GEOREFERENCE;
    const cached = this.fileInfo.get(modelId);
    if (cached && cached.records === records) return cached.info;
    const info = extractGeoreference(records);
    if (info.hasGeoreference) this.fileInfo.set(modelId, { records, info });
    return info;
  }

  georefEdit(modelId: string): GeorefEdit | null {
    const e = this.edits.georefEditFor(modelId);
    return isGeorefEdit(e) ? e : null;
  }

  siteRefEdit(modelId: string): SiteRefEdit | null {
    const e = this.edits.siteRefEditFor(modelId);
    return isSiteEdit(e) ? e : null;
  }

  hasSite(modelId: string): boolean {
    const records = this.model(modelId)?.records;
    return !!records && records.getEntitiesByType('IFCSITE').length > 0;
  }

  hasContext(modelId: string): boolean {
    const records = this.model(modelId)?.records;
    return !!records && records.getEntitiesByType('IFCGEOMETRICREPRESENTATIONCONTEXT').length > 0;
  }

  /** The georeference as the view shows it: the user's edit over the file's values. */
  displayedInfo(modelId: string): GeoreferenceInfo {
    const file = this.infoFor(modelId);
    const edit = this.georefEdit(modelId);
    if (edit) {
      return {
        hasGeoreference: true,
        source: edit.asPropertySets ? 'ePSetMapConversion' : 'mapConversion',
        operation: edit.target > 0 ? file.operation : 'IFCMAPCONVERSION',
        mapConversion: {
          id: edit.target,
          sourceCRS: file.mapConversion?.sourceCRS ?? 0,
          targetCRS: file.mapConversion?.targetCRS ?? 0,
          eastings: edit.eastings,
          northings: edit.northings,
          orthogonalHeight: edit.orthogonalHeight,
          xAxisAbscissa: edit.xAxisAbscissa,
          xAxisOrdinate: edit.xAxisOrdinate,
          scale: edit.scale,
        },
        projectedCRS: crsOnly(edit.crsName, file.projectedCRS),
      };
    }
    const site = this.siteRefEdit(modelId);
    if (site && (!file.hasGeoreference || file.source === 'siteLocation')) {
      return {
        hasGeoreference: true,
        source: 'siteLocation',
        operation: 'IFCSITE',
        mapConversion: {
          id: file.mapConversion?.id ?? 0,
          sourceCRS: 0,
          targetCRS: 0,
          eastings: site.lon,
          northings: site.lat,
          orthogonalHeight: 0,
          xAxisAbscissa: null,
          xAxisOrdinate: null,
          scale: null,
        },
        projectedCRS: file.projectedCRS ?? crsOnly('EPSG:4326', null),
      };
    }
    if (file.source === 'siteLocation' && !file.projectedCRS) {
      return { ...file, projectedCRS: crsOnly('EPSG:4326', null) };
    }
    return file;
  }

  siteRefFor(modelId: string): { lat: number; lon: number } | null {
    const edit = this.siteRefEdit(modelId);
    if (edit) return { lat: edit.lat, lon: edit.lon };
    const records = this.model(modelId)?.records;
    const site = records ? readSiteRef(records) : null;
    return site ? { lat: site.lat, lon: site.lon } : null;
  }

  trueNorthDeg(modelId: string): number | null {
    const records = this.model(modelId)?.records;
    return records ? readTrueNorthDeg(records, this.infoFor(modelId)) : null;
  }

  gridNorthDeg(modelId: string): number | null {
    return conversionGridNorth(this.displayedInfo(modelId).mapConversion);
  }

  loGeoRefStatus(modelId: string): { bucket: LoGeoRefBucket; placeholder: boolean } {
    const info = this.displayedInfo(modelId);
    const conv = info.mapConversion;
    const isConversion = info.source === 'mapConversion' || info.source === 'ePSetMapConversion';
    const placeholder = isConversion && !!conv && conv.eastings === 0 && conv.northings === 0;
    if (isConversion && !placeholder) return { bucket: 'l50', placeholder };
    if (this.siteRefFor(modelId)) return { bucket: 'l20', placeholder };
    return { bucket: 'le10', placeholder };
  }

  /** Loaded models whose displayed info has a georeference. */
  georeferenced(): GeoModel[] {
    return this.models().filter((m) => this.displayedInfo(m.id).hasGeoreference);
  }

  /** A site-only georeference as a UTM conversion; otherwise the displayed conversion. */
  metricAnchor(modelId: string): MetricAnchor | null {
    const info = this.displayedInfo(modelId);
    if (info.source === 'siteLocation') {
      const site = this.siteRefFor(modelId);
      if (site) {
        try {
          return this.deriveSiteAnchor(modelId, site.lat, site.lon);
        } catch (err) {
          console.warn('[georef] IfcSite anchor derivation failed:', err);
        }
      }
    }
    if (!info.mapConversion || !info.projectedCRS) return null;
    return { mapConversion: info.mapConversion, projectedCRS: info.projectedCRS };
  }

  deriveSiteAnchor(
    modelId: string,
    lat: number,
    lon: number,
  ): MetricAnchor & { rotationDeg: number } {
    const utm = utmAnchorOf(lat, lon);
    const rotationDeg = (this.trueNorthDeg(modelId) ?? 0) - utm.convergenceDeg;
    const r = (rotationDeg * Math.PI) / 180;
    return {
      rotationDeg,
      mapConversion: {
        id: 0,
        sourceCRS: 0,
        targetCRS: 0,
        eastings: utm.e,
        northings: utm.n,
        orthogonalHeight: 0,
        xAxisAbscissa: Math.cos(r),
        xAxisOrdinate: Math.sin(r),
        scale: null,
      },
      projectedCRS: crsOnly(utm.crsName, null),
    };
  }

  /** The view frame the model was last resolved with. */
  frameOf(modelId: string): ViewFrame | null {
    return this.frames.get(modelId) ?? null;
  }

  state(modelId: string): ResolutionState {
    return this.states.value.get(modelId) ?? UNRESOLVED;
  }

  private setState(modelId: string, s: ResolutionState): void {
    const next = new Map(this.states.value);
    next.set(modelId, s);
    this.states.value = next;
  }

  keyOf(modelId: string, frame: ViewFrame | null): string {
    const info = this.displayedInfo(modelId);
    const c = info.mapConversion;
    if (!info.hasGeoreference || !c) return 'none';
    const key = JSON.stringify([
      info.projectedCRS?.name ?? null,
      c.eastings,
      c.northings,
      c.orthogonalHeight,
      c.xAxisAbscissa,
      c.xAxisOrdinate,
      c.scale,
    ]);
    return frame ? `${key}|frame` : key;
  }

  /** Resolves the model's position; a result whose key went stale meanwhile is dropped. */
  async resolve(
    modelId: string,
    frame: ViewFrame | null = this.frames.get(modelId) ?? null,
  ): Promise<void> {
    this.frames.set(modelId, frame);
    const key = this.keyOf(modelId, frame);
    if (this.state(modelId).key === key && this.states.value.has(modelId)) return;
    const model = this.model(modelId);
    const anchor = this.metricAnchor(modelId);
    if (key === 'none' || !model || !anchor) {
      this.setState(modelId, { ...UNRESOLVED, key });
      return;
    }
    this.setState(modelId, { ...UNRESOLVED, status: 'resolving', key });
    const current = () => this.state(modelId).key === key;
    try {
      const def = await resolveProjection(anchor.projectedCRS);
      if (!current()) return;
      const crs = def ? { proj4: def, mapUnitScale: anchor.projectedCRS.mapUnitScale } : null;
      const at = crs
        ? reprojectToLatLon(anchor.mapConversion, crs, frame, model.lengthUnitScale)
        : null;
      if (!at || !crs) {
        this.setState(modelId, { ...UNRESOLVED, key });
        return;
      }
      const footprint = frame
        ? computeFootprintRing(anchor.mapConversion, crs, frame, model.lengthUnitScale)
        : null;
      this.setState(modelId, {
        status: 'ok',
        key,
        lat: at.lat,
        lon: at.lon,
        footprint,
        crsCheck: null,
      });
      const check = await validateAnchor(at.lat, at.lon, resolveEpsgCode(anchor.projectedCRS));
      if (current()) this.setState(modelId, { ...this.state(modelId), crsCheck: check });
    } catch (err) {
      console.warn('[georef] reprojection failed:', err);
      if (current()) this.setState(modelId, { ...UNRESOLVED, key });
    }
  }

  /** Resolves every loaded georeferenced model (the sun needs one with the view closed). */
  resolveAll(): Promise<void[]> {
    return Promise.all(this.georeferenced().map((m) => this.resolve(m.id)));
  }

  /** Writes the georeference and the recomputed site reference as one undo step. */
  async applyEdit(modelId: string, values: EditValues): Promise<boolean> {
    const plan = await this.planEdit(modelId, values);
    if (!plan) return false;
    return this.edits.group(() => {
      const ok = this.edits.setGeorefEdit(modelId, plan.edit);
      if (ok && plan.site) this.edits.setSiteRefEdit(modelId, plan.site);
      return ok;
    });
  }

  applySiteRef(modelId: string, site: SiteRefEdit): boolean {
    if (!this.hasSite(modelId) || Math.abs(site.lat) > 90 || Math.abs(site.lon) > 180) return false;
    return this.edits.setSiteRefEdit(modelId, { lat: site.lat, lon: site.lon });
  }

  resetEdit(modelId: string): boolean {
    return this.edits.group(() => {
      const a = this.edits.setGeorefEdit(modelId, null);
      const b = this.edits.setSiteRefEdit(modelId, null);
      return a || b;
    });
  }

  /** Copies this model's georeference onto others as one undo step; the count written. */
  async copyTo(modelId: string, targets: readonly string[]): Promise<number> {
    const source = this.model(modelId);
    const info = this.displayedInfo(modelId);
    if (!source || !info.hasGeoreference) return 0;
    const prepared: { id: string; values: EditValues }[] = [];
    const sites: { id: string; site: SiteRefEdit }[] = [];
    if (info.source === 'siteLocation') {
      const site = this.siteRefFor(modelId);
      if (!site) return 0;
      for (const id of targets) if (this.hasSite(id)) sites.push({ id, site });
    } else {
      const c = info.mapConversion;
      if (!c || !info.projectedCRS) return 0;
      for (const id of targets) {
        const target = this.model(id);
        if (!target) continue;
        const scale =
          c.scale === null ? null : (c.scale / source.lengthUnitScale) * target.lengthUnitScale;
        prepared.push({
          id,
          values: {
            crsName: info.projectedCRS.name,
            eastings: c.eastings,
            northings: c.northings,
            orthogonalHeight: c.orthogonalHeight,
            rotationDeg: this.gridNorthDeg(modelId) ?? 0,
            scale,
          },
        });
      }
    }
    let written = 0;
    // The site references are computed before the undo step opens: it must stay synchronous.
    const applied: { id: string; ok: boolean }[] = [];
    const pending = prepared.map(async (p) => ({
      id: p.id,
      plan: await this.planEdit(p.id, p.values),
    }));
    const plans = await Promise.all(pending);
    this.edits.group(() => {
      for (const { id, site } of sites) {
        const ok = this.edits.setSiteRefEdit(id, site);
        applied.push({ id, ok });
      }
      for (const { id, plan } of plans) {
        if (!plan) continue;
        const ok = this.edits.setGeorefEdit(id, plan.edit);
        if (ok && plan.site) this.edits.setSiteRefEdit(id, plan.site);
        applied.push({ id, ok });
      }
    });
    for (const a of applied) if (a.ok) written++;
    return written;
  }

  /** The edit and site reference `applyEdit` would write, or null when the model cannot take it. */
  private async planEdit(
    modelId: string,
    values: EditValues,
  ): Promise<{ edit: GeorefEdit; site: SiteRefEdit | null } | null> {
    const model = this.model(modelId);
    if (!model || !this.hasSite(modelId) || !this.hasContext(modelId)) return null;
    const file = this.infoFor(modelId);
    const r = (values.rotationDeg * Math.PI) / 180;
    const inPlace =
      (file.source === 'mapConversion' && file.operation === 'IFCMAPCONVERSION') ||
      file.source === 'ePSetMapConversion';
    const edit: GeorefEdit = {
      crsName: values.crsName.trim(),
      eastings: values.eastings,
      northings: values.northings,
      orthogonalHeight: values.orthogonalHeight,
      xAxisAbscissa: Math.cos(r),
      xAxisOrdinate: Math.sin(r),
      scale: values.scale,
      target: inPlace ? (file.mapConversion?.id ?? 0) : 0,
      asPropertySets: file.source === 'ePSetMapConversion',
    };
    let site: SiteRefEdit | null = null;
    try {
      const crs = crsOnly(edit.crsName, file.projectedCRS);
      const def = await resolveProjection(crs);
      const at = def
        ? reprojectToLatLon(
            edit,
            { proj4: def, mapUnitScale: crs.mapUnitScale },
            null,
            model.lengthUnitScale,
          )
        : null;
      if (at) site = { lat: at.lat, lon: at.lon };
    } catch (err) {
      console.warn('[georef] IfcSite reference-point reprojection failed:', err);
    }
    return { edit, site };
  }
}
