// The properties panel: one element, a multi-selection or a model file, as the host hands them
// over. It writes nothing itself: every change goes to the edit store, and edit controls show
// only while the edit store can take edits.

import { useEffect, useState } from 'preact/hooks';
import { editStore as pageEditStore, type EditStore } from '../../data/edit_store';
import { t } from '../../translations';
import type { SelectedElement } from './element';
import { ElementView } from './ElementView';
import type { InvalidFields } from './edit_fields';
import { FileCard } from './FileCard';
import type { FileInfo } from './file_card';
import type { IfcxLayerAction } from './model_tag';
import type { MultiSummary } from './multi';
import { MultiView } from './MultiView';
import { shownPlacement, storedPlacement, type Placement } from './placement';

export interface PropertiesPanelProps {
  element: SelectedElement | null;
  multi: MultiSummary | null;
  fileInfo: FileInfo | null;
  assemblyToolsEnabled?: boolean;
  dataPending?: boolean;
  dataError?: string | null;
  /** The model's file path, which local document locations are relative to. */
  modelPath?: string;
  isIfcx?: boolean;
  usedTags?: readonly string[];
  edits?: EditStore;
  onModelTag?: ((modelId: string, tag: string) => Promise<void> | void) | undefined;
  onPickIfcxLayer?: (() => Promise<string | null>) | undefined;
  onIfcxLayer?: ((modelId: string, action: IfcxLayerAction) => Promise<void> | void) | undefined;
  /** Moves a point cloud by this much on top of its load offset; none: scans stay where loaded. */
  onApplyScanOffset?:
    | ((
        modelId: string,
        offset: readonly [number, number, number],
        rotation: readonly [number, number, number],
      ) => Promise<void> | void)
    | undefined;
  onBake?: ((id: number, targetClass: string) => void) | undefined;
  onSimplify?: ((id: number) => void) | undefined;
  onRestoreGeometry?: ((id: number) => void) | undefined;
  /** The level the simplification buttons show for an element (its own when absent). */
  simplifyLevelOf?: ((id: number) => number) | undefined;
  onDelete?: ((id: number) => void) | undefined;
  onRetryData?: (() => void) | undefined;
  onSelect?: ((id: number, withDescendants: boolean) => void) | undefined;
  onClose?: (() => void) | undefined;
}

// The file card's placement: the edit store's, in the model's length unit, where a viewer takes
// it. A scan's fields read its load offset plus the manual move on top of it; it can be moved only
// where the host can place points, and what the user applies there goes to the host as that move
// alone, so the load offset is never counted twice.
function placementProps(
  info: FileInfo,
  edits: EditStore,
  onApplyScanOffset: PropertiesPanelProps['onApplyScanOffset'],
) {
  const manual = shownPlacement(edits.modelTransform(info.modelId), info.lengthUnitScale);
  if (info.scan) {
    const [ox, oy, oz] = info.scan.originOffset;
    const editable = onApplyScanOffset !== undefined && edits.placementsAvailable();
    return {
      placement: { ...manual, tx: manual.tx + ox, ty: manual.ty + oy, tz: manual.tz + oz },
      placementEditable: editable,
      placementNote: editable ? null : t('properties.scanPlacementFixed'),
      onApplyPlacement: (p: Placement) =>
        onApplyScanOffset?.(info.modelId, [p.tx - ox, p.ty - oy, p.tz - oz], [p.rx, p.ry, p.rz]),
    };
  }
  const editable = edits.placementsAvailable();
  return {
    placement: manual,
    placementEditable: editable,
    placementNote: editable ? null : t('properties.placementUnavailable'),
    onApplyPlacement: (p: Placement) =>
      edits.setModelTransform(info.modelId, storedPlacement(p, info.lengthUnitScale)),
  };
}

export function PropertiesPanel(props: PropertiesPanelProps) {
  const edits = props.edits ?? pageEditStore;
  edits.version.value;
  const editMode = edits.editingAvailable && edits.editMode.value;
  const [invalid, setInvalid] = useState<InvalidFields>({});
  const [blocked, setBlocked] = useState(false);
  const selectionKey = props.element
    ? `e${props.element.id}`
    : props.multi
      ? `m${props.multi.ids.join(',')}`
      : props.fileInfo
        ? `f${props.fileInfo.modelId}`
        : '';
  const empty = selectionKey === '';

  useEffect(() => {
    setInvalid({});
    setBlocked(false);
  }, [selectionKey, editMode]);

  // Selecting nothing while editing keeps the changes.
  useEffect(() => {
    if (empty && editMode) edits.commitEdit();
  }, [empty, editMode]);

  const invalidCount = Object.keys(invalid).length;
  const keep = () => {
    if (invalidCount > 0) {
      setBlocked(true);
      return;
    }
    edits.commitEdit();
  };

  const toolbar =
    edits.editingAvailable && (props.element || props.multi) ? (
      <div class="prop-edit-bar">
        {editMode ? (
          <>
            <button type="button" data-action="keep" data-property-edit-toggle onClick={keep}>
              {t('properties.keepChanges')}
            </button>
            <button
              type="button"
              data-action="discard"
              data-property-edit-cancel
              onClick={() => edits.cancelEdit()}
            >
              {t('properties.discardChanges')}
            </button>
          </>
        ) : (
          <button
            type="button"
            data-action="edit"
            data-property-edit-toggle
            onClick={() => edits.beginEdit()}
          >
            {t(props.multi ? 'properties.editAll' : 'properties.editProperties')}
          </button>
        )}
        {blocked && invalidCount > 0 ? (
          <p class="prop-error" role="alert">
            {t('properties.fixFields')}
          </p>
        ) : null}
      </div>
    ) : null;

  return (
    <div class="properties-panel" data-panel-body="properties">
      {props.dataPending ? (
        <p class="prop-note prop-pending right-data-note">{t('properties.dataPending')}</p>
      ) : null}
      {props.dataError ? (
        <div class="prop-error" role="alert">
          <span>{props.dataError}</span>
          {props.onRetryData ? (
            <button type="button" onClick={() => props.onRetryData?.()}>
              {t('properties.retry')}
            </button>
          ) : null}
        </div>
      ) : null}
      {toolbar}
      {props.element ? (
        <ElementView
          element={props.element}
          edits={edits}
          editMode={editMode}
          modelPath={props.modelPath ?? ''}
          isIfcx={props.isIfcx === true}
          assemblyToolsEnabled={props.assemblyToolsEnabled ?? true}
          invalid={invalid}
          setInvalid={setInvalid}
          onDelete={props.onDelete}
          onBake={props.onBake}
          onSimplify={props.onSimplify}
          onRestoreGeometry={props.onRestoreGeometry}
          simplifyLevelOf={props.simplifyLevelOf}
          onSelect={props.onSelect}
        />
      ) : props.multi ? (
        <MultiView
          multi={props.multi}
          edits={edits}
          editMode={editMode}
          assemblyToolsEnabled={props.assemblyToolsEnabled ?? true}
          invalid={invalid}
          setInvalid={setInvalid}
        />
      ) : props.fileInfo ? (
        <FileCard
          info={props.fileInfo}
          usedTags={props.usedTags ?? []}
          {...placementProps(props.fileInfo, edits, props.onApplyScanOffset)}
          onModelTag={props.onModelTag}
          onPickIfcxLayer={props.onPickIfcxLayer}
          onIfcxLayer={props.onIfcxLayer}
          fileEditing={editMode}
          onFileEdit={edits.editingAvailable ? () => edits.beginEdit() : undefined}
        />
      ) : (
        <p class="prop-note prop-empty">{t('properties.empty')}</p>
      )}
    </div>
  );
}
