// The Location view: where a model sits on the earth, how well its file says so, a small map,
// and the editor that sets or corrects the georeference (by hand, by control points, or by
// copying it from another model). Every write goes through the edit store as one undo step.

import { useEffect, useRef, useState } from 'preact/hooks';
import {
  desktopServiceUrl,
  serviceUrl,
  setServiceUrl,
  type ServiceSetting,
} from '../../data/crs/services';
import { searchEpsgIndex, type EpsgEntry } from '../../data/crs/epsg_index';
import { resolveProjection } from '../../data/crs/resolve';
import { reprojectFromLatLon } from '../../data/crs/reproject';
import { locale, t, tf } from '../../translations';
import { fitControlPoints, parseControlPoints } from './control_points';
import { MiniMap, type MiniMapState } from './mini_map';
import {
  basemapStyle,
  checkTileServer,
  readBasemapKind,
  readBasemapSource,
  saveBasemap,
  usableTileUrl,
  type BasemapKind,
  type BasemapSource,
  type TileCheck,
} from './basemap';
import { outsideMapLinks, searchPlace, type Place } from './place_search';
import { CopyButton } from '../properties/CopyButton';
import { openWebLink } from '../properties/DocumentLocation';
import { utmAnchorOf, type EditValues, type GeorefStore, type GeoModel } from './store';

type Pick = (p: { lat: number; lon: number }) => void;

const BADGE = { l50: 'LoGeoRef 50', l20: 'LoGeoRef 20–40', le10: 'LoGeoRef ≤10' } as const;
const BADGE_CLASS = { l50: 'b-l50', l20: 'b-l20', le10: 'b-le10' } as const;

/** Reads a typed number: the first "," counts as ".", and it must be finite. */
export function readNumber(text: string): number | null {
  const s = text.trim().replace(',', '.');
  if (s === '') return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

function fmt(n: number, digits: number): string {
  return new Intl.NumberFormat(locale.value, { maximumFractionDigits: digits }).format(n);
}

function Row(props: { label: string; value: string; testId?: string }) {
  return (
    <div class="prop-row">
      <span class="prop-key">{props.label}</span>
      <span class="prop-value" data-loc={props.testId}>
        {props.value}
      </span>
    </div>
  );
}

/** The light or dark theme the page shows. */
function pageTheme(): 'light' | 'dark' {
  return typeof document !== 'undefined' && document.documentElement.dataset.theme === 'dark'
    ? 'dark'
    : 'light';
}

/** One map in a container: made once, updated on every render, disposed with the container. */
function MapCanvas(props: {
  state: MiniMapState;
  height: string;
  onPick: Pick;
  onFail: (err: unknown) => void;
  onMap?: (map: MiniMap | null) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const map = useRef<MiniMap | null>(null);
  useEffect(() => {
    if (!ref.current) return;
    if (!map.current) {
      map.current = new MiniMap(ref.current);
      props.onMap?.(map.current);
    }
    map.current.onPick = props.onPick;
    map.current.onFail = props.onFail;
    void map.current.update(props.state);
  });
  useEffect(
    () => () => {
      map.current?.dispose();
      props.onMap?.(null);
    },
    [],
  );
  return <div class="loc-map" ref={ref} style={`height: ${props.height}`} />;
}

function BasemapChoice(props: {
  kind: BasemapKind;
  source: BasemapSource;
  onChange: (kind: BasemapKind, source: BasemapSource) => void;
}) {
  const [check, setCheck] = useState<TileCheck | null>(null);
  const url = props.source.url;
  useEffect(() => {
    if (props.kind !== 'custom' || !usableTileUrl(url)) {
      setCheck(null);
      return;
    }
    setCheck('checking');
    void checkTileServer(url).then((answer) => {
      if (answer !== null) setCheck(answer);
    });
  }, [props.kind, url]);
  const kinds: [BasemapKind, string][] = [
    ['vector', 'location.basemapVector'],
    ['satellite', 'location.basemapSatellite'],
    ['custom', 'location.basemapCustom'],
  ];
  return (
    <div class="loc-basemap">
      <label class="prop-row">
        <span class="prop-key">{t('location.basemap')}</span>
        <select
          name="loc-basemap"
          value={props.kind}
          onChange={(e) =>
            props.onChange(
              (e.currentTarget as HTMLSelectElement).value as BasemapKind,
              props.source,
            )
          }
        >
          {kinds.map(([k, label]) => (
            <option key={k} value={k}>
              {t(label)}
            </option>
          ))}
        </select>
      </label>
      {props.kind === 'custom' ? (
        <>
          <label class="prop-row">
            <span class="prop-key">{t('location.basemapUrl')}</span>
            <input
              class="prop-input"
              name="loc-basemap-url"
              placeholder="https://…/{z}/{x}/{y}.png"
              value={url}
              onChange={(e) =>
                props.onChange('custom', {
                  ...props.source,
                  url: (e.currentTarget as HTMLInputElement).value,
                })
              }
            />
          </label>
          <label class="prop-row">
            <span class="prop-key">{t('location.basemapAttribution')}</span>
            <input
              class="prop-input"
              name="loc-basemap-attribution"
              value={props.source.attribution}
              onChange={(e) =>
                props.onChange('custom', {
                  ...props.source,
                  attribution: (e.currentTarget as HTMLInputElement).value,
                })
              }
            />
          </label>
          {check !== null ? (
            <p class="prop-note" data-loc="tile-check">
              {check === 'checking'
                ? t('location.tilesChecking')
                : check === 'reachable'
                  ? t('location.tilesReachable')
                  : t('location.basemapCorsFail')}
            </p>
          ) : null}
        </>
      ) : null}
    </div>
  );
}

function MapBox(props: {
  geo: GeorefStore;
  modelId: string;
  editing: boolean;
  onPick: (p: { lat: number; lon: number }) => void;
}) {
  const [failed, setFailed] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [kind, setKind] = useState<BasemapKind>(readBasemapKind);
  const [source, setSource] = useState<BasemapSource>(readBasemapSource);
  const bigMap = useRef<MiniMap | null>(null);
  const s = props.geo.state(props.modelId);
  const centre =
    s.status === 'ok' && s.lat !== null && s.lon !== null ? { lat: s.lat, lon: s.lon } : null;
  const chosen = basemapStyle(kind, source, pageTheme());
  useEffect(() => {
    if (!expanded) return;
    // The dialog's map is made before its box has its final size.
    const timer = setTimeout(() => bigMap.current?.resize(), 250);
    return () => clearTimeout(timer);
  }, [expanded]);
  const choose = (k: BasemapKind, src: BasemapSource) => {
    saveBasemap(k, src);
    setKind(k);
    setSource(src);
    setFailed(false);
  };
  const onFail = (err: unknown) => {
    console.warn('[location] mini-map failed to load:', err);
    setFailed(true);
  };
  const picker = <BasemapChoice kind={kind} source={source} onChange={choose} />;
  if ('missing' in chosen)
    return (
      <>
        {picker}
        <p class="prop-note" data-loc="map-missing">
          {t(chosen.missing === 'satellite' ? 'location.satelliteMissing' : 'location.mapMissing')}
        </p>
      </>
    );
  if (failed) return picker;
  const state: MiniMapState = {
    style: chosen.style,
    center: centre,
    footprint: s.footprint,
    editing: props.editing,
  };
  return (
    <>
      {picker}
      <MapCanvas state={state} height="180px" onPick={props.onPick} onFail={onFail} />
      <button type="button" data-loc="map-expand" onClick={() => setExpanded(true)}>
        {t('location.expandMap')}
      </button>
      {expanded ? (
        <div class="loc-map-dialog" role="dialog" aria-label={t('location.mapTitle')}>
          <MapCanvas
            state={state}
            height="min(70vh, 640px)"
            onPick={props.onPick}
            onFail={onFail}
            onMap={(m) => (bigMap.current = m)}
          />
          <button type="button" data-loc="map-close" onClick={() => setExpanded(false)}>
            {t('location.closeMap')}
          </button>
        </div>
      ) : null}
    </>
  );
}

function PlaceSearch(props: { onPlace: (p: Place) => void }) {
  const [text, setText] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const run = () => {
    void searchPlace(text).then((a) => {
      if (a.kind === 'stale') return;
      if (a.kind === 'no-service') setNote(t('location.geocoderMissing'));
      else if (a.kind === 'none') setNote(t('location.noPlace'));
      else {
        // A place name from outside is text, never markup.
        setNote(a.place.name);
        props.onPlace(a.place);
      }
    });
  };
  return (
    <div class="loc-search">
      <input
        class="prop-input"
        name="loc-place"
        placeholder={t('location.searchPlace')}
        value={text}
        onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') run();
        }}
      />
      <button type="button" data-loc="place-search" onClick={run}>
        {t('location.searchButton')}
      </button>
      {note !== null ? (
        <p class="prop-note" data-loc="place-note">
          {note}
        </p>
      ) : null}
    </div>
  );
}

function ServiceFields() {
  const fields: [ServiceSetting, string][] = [
    ['mapStyle', 'location.styleUrl'],
    ['satellite', 'location.satelliteUrl'],
    ['vectorTiles', 'location.tilesUrl'],
    ['epsgRegistry', 'location.registryUrl'],
    ['geocoder', 'location.geocoderUrl'],
  ];
  const [, bump] = useState(0);
  return (
    <details class="loc-services">
      <summary>{t('location.mapServices')}</summary>
      {fields.map(([key, label]) => (
        <label class="prop-row" key={key}>
          <span class="prop-key">{t(label)}</span>
          <input
            class="prop-input"
            name={`service-${key}`}
            value={serviceUrl(key) ?? ''}
            readOnly={desktopServiceUrl(key) !== null}
            title={desktopServiceUrl(key) !== null ? t('location.servicesFromFile') : undefined}
            onChange={(e) => {
              setServiceUrl(key, (e.currentTarget as HTMLInputElement).value);
              bump((n) => n + 1);
            }}
          />
        </label>
      ))}
    </details>
  );
}

interface Form {
  site: boolean;
  lat: string;
  lon: string;
  crs: string;
  e: string;
  n: string;
  h: string;
  rot: string;
  scale: string;
}

function startForm(geo: GeorefStore, id: string): Form {
  const info = geo.displayedInfo(id);
  const c = info.mapConversion;
  const empty: Form = {
    site: false,
    lat: '',
    lon: '',
    crs: '',
    e: '',
    n: '',
    h: '0',
    rot: '0',
    scale: '',
  };
  if (c && (info.source === 'mapConversion' || info.source === 'ePSetMapConversion')) {
    return {
      ...empty,
      crs: info.projectedCRS?.name ?? '',
      e: String(c.eastings),
      n: String(c.northings),
      h: String(c.orthogonalHeight),
      rot: (geo.gridNorthDeg(id) ?? 0).toFixed(2),
      scale: c.scale === null ? '' : String(c.scale),
    };
  }
  const site = geo.siteRefFor(id);
  if (site) return { ...empty, site: true, lat: site.lat.toFixed(6), lon: site.lon.toFixed(6) };
  return empty;
}

function Editor(props: {
  geo: GeorefStore;
  model: GeoModel;
  others: GeoModel[];
  onDone: () => void;
  /** Where the view's map hands a click (or a dragged pin) while editing. */
  pick: { current: Pick | null };
}) {
  const { geo, model } = props;
  const [form, setForm] = useState<Form>(() => startForm(geo, model.id));
  const [message, setMessage] = useState<string | null>(null);
  const [hits, setHits] = useState<EpsgEntry[]>([]);
  const [paste, setPaste] = useState('');
  const [fitText, setFitText] = useState<string[]>([]);
  const searchSeq = useRef(0);
  const set = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));

  // A point picked on the map: the latitude and longitude in site mode; otherwise the offsets
  // that put the model centre there (in the zone's UTM CRS when none is typed yet).
  props.pick.current = (p) => {
    if (form.site) {
      set({ lat: p.lat.toFixed(6), lon: p.lon.toFixed(6) });
      return;
    }
    const crsName = form.crs.trim() || utmAnchorOf(p.lat, p.lon).crsName;
    const r = ((readNumber(form.rot) ?? 0) * Math.PI) / 180;
    void resolveProjection({ name: crsName })
      .then((def) => {
        const en = def
          ? reprojectFromLatLon(
              p,
              { proj4: def },
              {
                eastings: 0,
                northings: 0,
                xAxisAbscissa: Math.cos(r),
                xAxisOrdinate: Math.sin(r),
                scale: readNumber(form.scale),
              },
              geo.frameOf(model.id),
              model.lengthUnitScale,
            )
          : null;
        if (!en) throw new Error(`no definition for ${crsName}`);
        set({ crs: crsName, e: en.easting.toFixed(3), n: en.northing.toFixed(3) });
      })
      .catch((err: unknown) => console.warn('[location] pin reprojection failed:', err));
  };

  const search = (text: string) => {
    set({ crs: text });
    const q = text.replace(/^\s*EPSG\s*:?\s*/i, '');
    const seq = ++searchSeq.current;
    if (q.trim().length < 2) {
      setHits([]);
      return;
    }
    setTimeout(() => {
      if (seq !== searchSeq.current) return;
      void searchEpsgIndex(q, { limit: 8 }).then((found) => {
        if (seq === searchSeq.current)
          setHits(found.filter((e) => e.kind === 'Projected' || e.kind === 'Geographic'));
      });
    }, 200);
  };

  const apply = async () => {
    if (form.site) {
      const lat = readNumber(form.lat);
      const lon = readNumber(form.lon);
      if (lat === null || lon === null || !geo.applySiteRef(model.id, { lat, lon })) {
        setMessage(t('location.notApplied'));
        return;
      }
      props.onDone();
      return;
    }
    const e = readNumber(form.e);
    const n = readNumber(form.n);
    if (form.crs.trim() === '' || e === null || n === null) return;
    const values: EditValues = {
      crsName: form.crs.trim(),
      eastings: e,
      northings: n,
      orthogonalHeight: readNumber(form.h) ?? 0,
      rotationDeg: readNumber(form.rot) ?? 0,
      scale: readNumber(form.scale),
    };
    if (await geo.applyEdit(model.id, values)) props.onDone();
    else setMessage(t('location.notApplied'));
  };

  const fit = () => {
    const parsed = parseControlPoints(paste, model.lengthUnitScale);
    const lines = parsed.issues.map((i) =>
      tf('location.line', { n: String(i.line), text: i.text }),
    );
    if (parsed.error) {
      setFitText([parsed.error, ...lines]);
      return;
    }
    const seed = geo.trueNorthDeg(model.id) ?? geo.gridNorthDeg(model.id) ?? 0;
    const result = fitControlPoints(parsed.points, seed);
    if (!result.ok) {
      setFitText([result.error, ...lines]);
      return;
    }
    const f = result.fit;
    set({
      site: false,
      e: f.easting.toFixed(3),
      n: f.northing.toFixed(3),
      h: f.height.toFixed(3),
      rot: ((f.rotation * 180) / Math.PI).toFixed(4),
      scale: f.scale.toFixed(6),
    });
    const out = [`${t('location.points')}: ${parsed.points.length}`];
    if (parsed.issues.length > 0)
      out.push(`${t('location.rowsSkipped')}: ${parsed.issues.length}`, ...lines);
    if (f.residuals.length > 0) {
      out.push(
        `${t('location.rmseXY')}${f.rmsXY.toFixed(3)} m`,
        `${t('location.rmseZ')}${f.rmsZ.toFixed(3)} m`,
      );
    }
    setFitText(out);
  };

  const field = (key: keyof Form, label: string, onInput?: (v: string) => void) => (
    <label class="prop-row" key={key}>
      <span class="prop-key">{t(label)}</span>
      <input
        class="prop-input"
        name={`loc-${key}`}
        value={form[key] as string}
        onInput={(e) => {
          const v = (e.currentTarget as HTMLInputElement).value;
          if (onInput) onInput(v);
          else set({ [key]: v } as Partial<Form>);
        }}
      />
    </label>
  );

  return (
    <section class="prop-section loc-editor">
      {form.site ? (
        <>
          {field('lat', 'location.latitude')}
          {field('lon', 'location.longitude')}
          <button
            type="button"
            data-loc="set-projected"
            onClick={() => {
              const lat = readNumber(form.lat);
              const lon = readNumber(form.lon);
              set({ site: false, crs: '', e: '', n: '' });
              if (lat === null || lon === null) return;
              const a = geo.deriveSiteAnchor(model.id, lat, lon);
              setForm((f) =>
                f.crs === '' && f.e === '' && f.n === ''
                  ? {
                      ...f,
                      crs: a.projectedCRS.name,
                      e: a.mapConversion.eastings.toFixed(3),
                      n: a.mapConversion.northings.toFixed(3),
                      rot: a.rotationDeg.toFixed(2),
                    }
                  : f,
              );
            }}
          >
            {t('location.setProjected')}
          </button>
        </>
      ) : (
        <>
          {field('crs', 'location.crs', search)}
          {hits.length > 0 ? (
            <ul class="loc-crs-hits">
              {hits.map((h) => (
                <li key={h.code}>
                  <button
                    type="button"
                    onClick={() => (set({ crs: `EPSG:${h.code}` }), setHits([]))}
                  >
                    {`EPSG:${h.code}`} {h.name} — {h.area}
                  </button>
                </li>
              ))}
            </ul>
          ) : null}
          {field('e', 'location.eastings')}
          {field('n', 'location.northings')}
          {field('h', 'location.height')}
          {field('rot', 'location.rotation')}
          {field('scale', 'location.scale')}
        </>
      )}
      <div class="prop-actions">
        <button type="button" data-loc="apply" onClick={() => void apply()}>
          {t('location.apply')}
        </button>
        {geo.georefEdit(model.id) || geo.siteRefEdit(model.id) ? (
          <button
            type="button"
            data-loc="reset"
            onClick={() => (geo.resetEdit(model.id), props.onDone())}
          >
            {t('location.resetToFile')}
          </button>
        ) : null}
      </div>
      {message ? (
        <p class="prop-note" role="alert">
          {message}
        </p>
      ) : null}
      <details class="loc-control-points">
        <summary>{t('location.controlPoints')}</summary>
        <p class="prop-note">{t('location.controlPointsHint')}</p>
        <textarea
          name="loc-points"
          value={paste}
          onInput={(e) => setPaste((e.currentTarget as HTMLTextAreaElement).value)}
        />
        <button type="button" data-loc="fit" onClick={fit}>
          {t('location.solve')}
        </button>
        {fitText.map((line, i) => (
          <p class="prop-note" data-loc="fit-line" key={i}>
            {line}
          </p>
        ))}
      </details>
    </section>
  );
}

function CopyDialog(props: {
  geo: GeorefStore;
  model: GeoModel;
  others: GeoModel[];
  onClose: () => void;
}) {
  const { geo } = props;
  const [chosen, setChosen] = useState<Set<string>>(
    () =>
      new Set(
        props.others.filter((m) => geo.loGeoRefStatus(m.id).bucket !== 'l50').map((m) => m.id),
      ),
  );
  const [result, setResult] = useState<string | null>(null);
  const run = async () => {
    const ids = [...chosen];
    const written = await geo.copyTo(props.model.id, ids);
    if (written < ids.length) {
      setResult(
        tf('location.copyPartial', { written: String(written), chosen: String(ids.length) }),
      );
    } else props.onClose();
  };
  return (
    <div class="loc-copy" role="dialog" aria-label={t('location.copyTitle')}>
      <h4>{t('location.copyTitle')}</h4>
      {props.others.map((m) => (
        <label key={m.id} class="prop-row">
          <input
            type="checkbox"
            name={`copy-${m.id}`}
            checked={chosen.has(m.id)}
            onChange={(e) => {
              const next = new Set(chosen);
              if ((e.currentTarget as HTMLInputElement).checked) next.add(m.id);
              else next.delete(m.id);
              setChosen(next);
            }}
          />
          <span>{m.name}</span>
          {geo.loGeoRefStatus(m.id).bucket === 'l50' ? (
            <span class="prop-note">{t('location.willOverwrite')}</span>
          ) : null}
        </label>
      ))}
      <button type="button" data-loc="copy-apply" onClick={() => void run()}>
        {t('location.apply')}
      </button>
      <button type="button" onClick={props.onClose}>
        {t('location.cancel')}
      </button>
      {result ? (
        <p class="prop-note" role="alert" data-loc="copy-result">
          {result}
        </p>
      ) : null}
    </div>
  );
}

export interface LocationViewProps {
  geo: GeorefStore;
  modelId: string | null;
  models: readonly GeoModel[];
  editingAvailable: boolean;
  /** Read so the view re-renders on every edit. */
  version: number;
  /** The "Map in 3D view" controls, where the host gives a context-mesh interface. */
  contextMap?: preact.ComponentChildren;
}

export function LocationView(props: LocationViewProps) {
  const { geo } = props;
  const [editing, setEditing] = useState(false);
  const [copying, setCopying] = useState(false);
  void props.version;
  void geo.resolutions.value;
  const model = props.models.find((m) => m.id === props.modelId) ?? null;
  useEffect(() => {
    if (model) void geo.resolve(model.id);
  }, [model?.id, props.version]);
  if (!model) return <p class="prop-note">{t('location.noModel')}</p>;
  const info = geo.displayedInfo(model.id);
  const level = geo.loGeoRefStatus(model.id);
  const edited = !!(geo.georefEdit(model.id) || geo.siteRefEdit(model.id));
  const tip =
    t(`location.logeoref${level.bucket}Tip`) +
    (level.placeholder ? ` ${t('location.placeholderTip')}` : '');
  const others = props.models.filter((m) => m.id !== model.id);
  const state = geo.state(model.id);
  const c = info.mapConversion;
  const grid = geo.gridNorthDeg(model.id);
  const north = geo.trueNorthDeg(model.id);
  const sourceText =
    info.source === 'siteLocation'
      ? t('location.sourceSite')
      : info.source === 'ePSetMapConversion'
        ? t('location.sourceEPset')
        : t('location.sourceMapConversion');
  const pick = useRef<Pick | null>(null);
  const onPick: Pick = (p) => pick.current?.(p);
  return (
    <section class="loc-view" data-model={model.id}>
      <header class="prop-head loc-head">
        <div class="prop-title">{t('location.title')}</div>
        <span class={`loc-badge ${BADGE_CLASS[level.bucket]}`} title={tip} data-loc="badge">
          {BADGE[level.bucket]}
        </span>{' '}
        {edited ? <span class="loc-edited"> {t('location.edited')}</span> : null}
        {info.hasGeoreference && props.editingAvailable ? (
          <button type="button" data-loc="edit" onClick={() => setEditing(!editing)}>
            {editing ? t('location.cancel') : t('location.edit')}
          </button>
        ) : null}
      </header>
      {editing ? (
        <Editor
          geo={geo}
          model={model}
          others={others}
          pick={pick}
          onDone={() => setEditing(false)}
        />
      ) : info.hasGeoreference ? (
        <section class="prop-section">
          <Row label={t('location.crs')} value={info.projectedCRS?.name ?? '—'} testId="crs" />
          <Row label={t('location.source')} value={sourceText} testId="source" />
          {info.source === 'siteLocation' && c ? (
            <Row
              label={t('location.siteLatLon')}
              value={`${c.northings.toFixed(6)}, ${c.eastings.toFixed(6)}`}
            />
          ) : c ? (
            <>
              <Row
                label={t('location.eastingsNorthings')}
                value={`${fmt(c.eastings, 3)} / ${fmt(c.northings, 3)}`}
                testId="en"
              />
              <Row label={t('location.height')} value={fmt(c.orthogonalHeight, 3)} />
            </>
          ) : null}
          {grid !== null ? (
            <Row
              label={t('location.gridNorth')}
              value={`${grid.toFixed(2)}°`}
              testId="grid-north"
            />
          ) : null}
          {north !== null ? (
            <Row label={t('location.trueNorth')} value={`${north.toFixed(2)}°`} />
          ) : null}
          {info.projectedCRS?.verticalDatum ? (
            <Row label={t('location.verticalDatum')} value={info.projectedCRS.verticalDatum} />
          ) : null}
          <Row
            label={t('location.centre')}
            testId="centre"
            value={
              state.status === 'ok' && state.lat !== null && state.lon !== null
                ? `${state.lat.toFixed(6)}, ${state.lon.toFixed(6)}`
                : state.status === 'resolving'
                  ? t('location.resolving')
                  : '—'
            }
          />
          {state.status === 'ok' && state.lat !== null && state.lon !== null ? (
            <div class="prop-row loc-links">
              <CopyButton text={`${state.lat.toFixed(6)}, ${state.lon.toFixed(6)}`} />
              {outsideMapLinks(state.lat, state.lon).map((l) => (
                <button
                  type="button"
                  class="prop-link-button"
                  data-loc="outside-link"
                  key={l.key}
                  onClick={() => void openWebLink(l.url).catch(() => false)}
                >
                  {t(l.key)}
                </button>
              ))}
            </div>
          ) : null}
          {state.status === 'unresolved' ? (
            <p class="prop-note" role="alert">
              {t('location.unresolved')}
            </p>
          ) : null}
          {state.crsCheck === 'outside-area-of-use' ? (
            <p class="prop-note" role="alert">
              {t('location.outsideArea')}
            </p>
          ) : null}
          {others.length > 0 && props.editingAvailable ? (
            <button type="button" data-loc="copy" onClick={() => setCopying(true)}>
              {t('location.copyToOthers')}
            </button>
          ) : null}
        </section>
      ) : (
        <section class="prop-section">
          <p class="prop-note">{t('location.none')}</p>
          <button
            type="button"
            data-loc="georeference"
            disabled={!props.editingAvailable}
            title={props.editingAvailable ? undefined : t('location.editsDisabled')}
            onClick={() => setEditing(true)}
          >
            {t('location.georeference')}
          </button>
        </section>
      )}
      {copying ? (
        <CopyDialog geo={geo} model={model} others={others} onClose={() => setCopying(false)} />
      ) : null}
      <MapBox geo={geo} modelId={model.id} editing={editing} onPick={onPick} />
      <PlaceSearch onPlace={(p) => (editing ? onPick(p) : undefined)} />
      {props.contextMap ?? null}
      <ServiceFields />
    </section>
  );
}
