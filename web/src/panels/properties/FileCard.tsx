// A model file: its information (format, schema, size, unit, header), the federation tag, the
// IFC5 layer stack and the placement fields. Editing the placement needs a viewer that takes it
// and the layers the layer commands; without them both are shown read-only, the placement with a
// note that says why.

import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../../platform/ipc';
import type { IfcxLayer } from '../../data/sync/loaders';
import { locale, t } from '../../translations';
import { CopyButton } from './CopyButton';
import { formatBytes, type FileInfo } from './file_card';
import { formatNumber } from './format';
import { PropRow } from './PropRow';
import { PropTabs } from './PropTabs';
import { LocationHost } from '../georef/LocationHost';
import { locationTabRequest, takeLocationRequest } from '../georef/page';
import { TAG_MAX, tagSuggestions, type IfcxLayerAction } from './model_tag';
import {
  canApply,
  pastedPlacement,
  placementCopyText,
  placementsDiffer,
  placementTexts,
  PLACEMENT_FIELDS,
  ZERO_PLACEMENT,
  type Placement,
  type PlacementTexts,
} from './placement';

function TagField(props: {
  info: FileInfo;
  usedTags: readonly string[];
  onModelTag?: ((modelId: string, tag: string) => Promise<void> | void) | undefined;
}) {
  const [text, setText] = useState(props.info.tag);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setText(props.info.tag), [props.info.modelId, props.info.tag]);
  const listId = `prop-tags-${props.info.modelId}`;
  const store = (value: string) => {
    if (!props.onModelTag || value === props.info.tag) return;
    setError(null);
    Promise.resolve(props.onModelTag(props.info.modelId, value)).catch((err: unknown) =>
      setError(errorText(err)),
    );
  };
  return (
    <div class="prop-row prop-tag">
      <span class="prop-key">{t('properties.federationTag')}</span>
      <span class="prop-value">
        <input
          class="prop-input"
          data-model-tag
          list={listId}
          maxLength={TAG_MAX}
          value={text}
          placeholder={t('properties.tagPlaceholder')}
          aria-label={t('properties.federationTag')}
          disabled={!props.onModelTag}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
          onChange={(e) => store((e.currentTarget as HTMLInputElement).value)}
        />
        <datalist id={listId}>
          {tagSuggestions(props.usedTags).map((tag) => (
            <option key={tag} value={tag} />
          ))}
        </datalist>
        {error ? (
          <span class="prop-error" role="alert">
            {error}
          </span>
        ) : null}
      </span>
    </div>
  );
}

export function PlacementEditor(props: {
  info: FileInfo;
  applied: Placement;
  /** What Reset goes back to: no move, or a scan's origin offset. */
  base?: Placement;
  /** False while placements cannot be edited: the fields show the values, disabled. */
  editable: boolean;
  /** Why the fields cannot be edited, shown under them while they cannot. */
  note?: string | null;
  onApply?: ((placement: Placement) => Promise<void> | void) | undefined;
}) {
  const [texts, setTexts] = useState<PlacementTexts>(() => placementTexts(props.applied));
  const [error, setError] = useState<string | null>(null);
  const base = props.base ?? ZERO_PLACEMENT;
  const apply = (placement: Placement): void => {
    setError(null);
    Promise.resolve()
      .then(() => props.onApply?.(placement))
      .catch((err: unknown) => {
        setTexts(placementTexts(props.applied));
        setError(errorText(err));
      });
  };
  useEffect(
    () => setTexts(placementTexts(props.applied)),
    [props.info.modelId, placementCopyText(props.applied)],
  );
  const heading =
    props.info.formatKind === 'step'
      ? t('properties.basePoint')
      : props.info.formatKind === 'scan'
        ? t('properties.scanPlacement')
        : t('properties.modelPlacement');
  const unit = props.info.lengthUnitShort || props.info.lengthUnitLong;
  const onPaste = (e: ClipboardEvent) => {
    if (!props.editable) return;
    const next = pastedPlacement(e.clipboardData?.getData('text') ?? '', texts);
    if (!next) return;
    e.preventDefault();
    setTexts(next);
  };
  return (
    <section class="prop-section prop-placement" data-placement>
      <div class="prop-section-head">
        {heading} ({unit})
      </div>
      <fieldset class="prop-placement-grid transform-form" disabled={!props.editable}>
        {PLACEMENT_FIELDS.map((f) => (
          <label key={f} class="prop-placement-field">
            <span>{f}</span>
            <input
              class="prop-input"
              data-field={f}
              data-transform-axis={f}
              value={texts[f]}
              disabled={!props.editable}
              onPaste={onPaste}
              onInput={(e) =>
                setTexts({ ...texts, [f]: (e.currentTarget as HTMLInputElement).value })
              }
            />
          </label>
        ))}
      </fieldset>
      <div class="prop-actions">
        <button
          type="button"
          data-action="apply"
          data-transform-apply
          disabled={!props.editable || !canApply(texts, props.applied)}
          onClick={() => apply(parsed(texts))}
        >
          {t('properties.apply')}
        </button>
        <button
          type="button"
          data-action="reset"
          disabled={!props.editable}
          onClick={() => {
            setTexts(placementTexts(base));
            // A placement in force is taken back too, not only the fields.
            if (placementsDiffer(props.applied, base)) apply(base);
          }}
        >
          {t('properties.reset')}
        </button>
        <CopyButton text={placementCopyText(props.applied)} />
      </div>
      {!props.editable && props.note ? (
        <p class="prop-note" data-placement-note>
          {props.note}
        </p>
      ) : null}
      {error ? (
        <p class="prop-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

function LayerList(props: {
  info: FileInfo;
  layers: readonly IfcxLayer[];
  onPickIfcxLayer?: (() => Promise<string | null>) | undefined;
  onIfcxLayer?: ((modelId: string, action: IfcxLayerAction) => Promise<void> | void) | undefined;
}) {
  const [error, setError] = useState<string | null>(null);
  const edit = props.onIfcxLayer;
  const run = (work: () => Promise<void> | void) => {
    setError(null);
    Promise.resolve()
      .then(work)
      .catch((err: unknown) => setError(errorText(err)));
  };
  const act = (action: IfcxLayerAction) => run(() => edit?.(props.info.modelId, action));
  const last = props.layers.length <= 1;
  return (
    <section class="prop-section" data-layers>
      <div class="prop-section-head">{t('properties.layers')}</div>
      {props.layers.map((l, i) => (
        <div
          class={l.enabled ? 'prop-row prop-layer' : 'prop-row prop-layer ifcx-layer-off'}
          key={l.id}
          data-layer={l.id}
          data-ifcx-layer={l.id}
        >
          <span class="prop-key" title={l.path}>
            {l.name || l.path}
          </span>
          <span class="prop-value">
            {t(l.enabled ? 'properties.layerOn' : 'properties.layerOff')}
          </span>
          {edit ? (
            <span class="prop-layer-actions">
              <button
                type="button"
                data-action="toggle"
                data-layer-toggle
                onClick={() => act({ kind: 'toggle', layerId: l.id })}
              >
                {t(l.enabled ? 'properties.layerDisable' : 'properties.layerEnable')}
              </button>
              <button
                type="button"
                data-action="weaker"
                data-layer-weaker
                title={t('properties.layerWeaker')}
                aria-label={t('properties.layerWeaker')}
                disabled={i === 0}
                onClick={() => act({ kind: 'move', layerId: l.id, delta: -1 })}
              >
                ↑
              </button>
              <button
                type="button"
                data-action="stronger"
                title={t('properties.layerStronger')}
                aria-label={t('properties.layerStronger')}
                disabled={i === props.layers.length - 1}
                onClick={() => act({ kind: 'move', layerId: l.id, delta: 1 })}
              >
                ↓
              </button>
              <button
                type="button"
                data-action="remove"
                data-layer-remove
                disabled={last}
                title={last ? t('properties.lastLayer') : t('properties.layerRemove')}
                onClick={() => act({ kind: 'remove', layerId: l.id })}
              >
                {t('properties.layerRemove')}
              </button>
            </span>
          ) : null}
        </div>
      ))}
      {last ? <p class="prop-note">{t('properties.lastLayer')}</p> : null}
      {edit && props.onPickIfcxLayer ? (
        <button
          type="button"
          data-action="add-layer"
          onClick={() =>
            run(async () => {
              const path = await props.onPickIfcxLayer?.();
              if (path) await edit(props.info.modelId, { kind: 'add', path });
            })
          }
        >
          {t('properties.layerAdd')}
        </button>
      ) : null}
      {error ? (
        <p class="prop-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

// The header's fields the card lists when the file fills them, each under its own label.
const HEADER_ROWS = [
  'application',
  'preprocessor',
  'author',
  'organization',
  'timeStamp',
  'authorization',
  'viewDefinition',
] as const;

function parsed(texts: PlacementTexts): Placement {
  const out = { ...ZERO_PLACEMENT };
  for (const f of PLACEMENT_FIELDS) out[f] = Number(texts[f].trim().replace(',', '.'));
  return out;
}

// A scan starts at its origin offset; other models at zero until the edit store has a placement.
function startPlacement(info: FileInfo): Placement {
  if (!info.scan) return ZERO_PLACEMENT;
  const [tx, ty, tz] = info.scan.originOffset;
  return { ...ZERO_PLACEMENT, tx, ty, tz };
}

export function FileCard(props: {
  info: FileInfo;
  usedTags: readonly string[];
  /** The placement in force, as the fields show it; none given: no move (a scan: its offset). */
  placement?: Placement;
  placementEditable: boolean;
  placementNote?: string | null;
  onApplyPlacement?: ((placement: Placement) => Promise<void> | void) | undefined;
  onPickIfcxLayer?: (() => Promise<string | null>) | undefined;
  onIfcxLayer?: ((modelId: string, action: IfcxLayerAction) => Promise<void> | void) | undefined;
  onModelTag?: ((modelId: string, tag: string) => Promise<void> | void) | undefined;
  /** Opens an edit session for the file's placement; none: the control is not shown. */
  onFileEdit?: (() => void) | undefined;
  /** An edit session is open: the card shows the placement form. */
  fileEditing?: boolean;
}) {
  const { info } = props;
  const lang = locale.value;
  const h = info.header;
  const [tab, setTab] = useState<'info' | 'location'>(() =>
    takeLocationRequest() || props.fileEditing ? 'location' : 'info',
  );
  // While the file is being edited, each card opens on its placement.
  useEffect(() => {
    if (props.fileEditing) setTab('location');
  }, [props.fileEditing, info.modelId]);
  // The sun panel's link asks for this tab.
  const request = locationTabRequest.value;
  useEffect(() => {
    if (takeLocationRequest()) setTab('location');
  }, [request]);
  return (
    <div class="prop-file" data-model={info.modelId}>
      <header class="prop-head">
        <div class="prop-title right-el-type">{info.name}</div>
        <div class="prop-subtitle">{info.format}</div>
        {props.onFileEdit ? (
          <button
            type="button"
            class="prop-file-edit"
            data-file-edit-toggle
            aria-pressed={props.fileEditing ? 'true' : 'false'}
            onClick={() => {
              if (!props.fileEditing) props.onFileEdit?.();
              setTab('location');
            }}
          >
            {t('properties.editProperties')}
          </button>
        ) : null}
      </header>
      <PropTabs
        tabs={['info', 'location'] as const}
        shown={tab}
        label={(id) => t(id === 'info' ? 'properties.fileInfo' : 'properties.fileLocation')}
        onSelect={setTab}
      />
      {tab === 'info' ? (
        <>
          <section class="prop-section">
            <PropRow label={t('properties.format')} value={info.format} />
            <PropRow label={t('properties.schema')} value={info.schema} />
            <PropRow
              label={t('properties.fileSize')}
              value={formatBytes(info.fileSizeBytes, lang)}
            />
            <PropRow label={t('properties.lengthUnit')} value={info.lengthUnitLong} />
            {info.projectName ? (
              <PropRow label={t('properties.project')} value={info.projectName} />
            ) : null}
            {HEADER_ROWS.map((field) =>
              h?.[field] ? (
                <PropRow key={field} label={t(`properties.${field}`)} value={h[field]} />
              ) : null,
            )}
            <TagField info={info} usedTags={props.usedTags} onModelTag={props.onModelTag} />
          </section>
          {info.scan ? (
            <section class="prop-section">
              <PropRow
                label={t('properties.pointsLoaded')}
                value={formatNumber(info.scan.pointsLoaded, lang)}
              />
              {info.scan.pointsInFile !== null ? (
                <PropRow
                  label={t('properties.pointsInFile')}
                  value={formatNumber(info.scan.pointsInFile, lang)}
                />
              ) : null}
              {info.scan.stride > 1 ? (
                <PropRow label={t('properties.thinned')} value={`1 / ${info.scan.stride}`} />
              ) : null}
              <PropRow
                label={t('properties.scanClassification')}
                value={t(info.scan.hasClassification ? 'properties.yes' : 'properties.no')}
              />
              <PropRow
                label={t('properties.intensity')}
                value={t(info.scan.hasIntensity ? 'properties.yes' : 'properties.no')}
              />
            </section>
          ) : null}
          {info.layers ? (
            <LayerList
              info={info}
              layers={info.layers}
              onPickIfcxLayer={props.onPickIfcxLayer}
              onIfcxLayer={props.onIfcxLayer}
            />
          ) : null}
        </>
      ) : (
        <>
          {info.formatKind === 'step' ? <LocationHost modelId={info.modelId} /> : null}
          <PlacementEditor
            info={info}
            applied={props.placement ?? startPlacement(info)}
            base={startPlacement(info)}
            editable={props.placementEditable}
            note={props.placementNote ?? null}
            onApply={props.onApplyPlacement}
          />
        </>
      )}
    </div>
  );
}
