// The properties panel's host in the right side panel: follows the selection and the page's
// models, reads a native model's records on demand (re-reading when the reader reports new
// data or an edit changes the model), and wires the panel's callbacks to the page.

import { useEffect, useRef, useState } from 'preact/hooks';
import { requestBake } from '../../data/edit/bake';
import { requestRestore, requestSimplify, simplifiedLevels } from '../../data/simplify/state';
import { restoreNatively, simplifyNatively } from '../../data/simplify/native_route';
import { nativeRoute } from '../../data/simplify/native_page';
import { editStore } from '../../data/edit_store';
import { clearNativeError, isNativeStore, onNativeData } from '../../data/native_reader/cache';
import { selection, selectionStore } from '../../data/stores/selection';
import { runEditCommand } from '../../platform/edit_state';
import { errorText, openFileDialog } from '../../platform/ipc';
import { requestDeletion } from '../../viewer/selection/delete';
import { commandsBuilt } from '../../platform/stand_in_commands';
import { elementGeometry } from '../../data/sync/element_geometry';
import { pageModels, resolveGlobalId } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { locale, t } from '../../translations';
import { aggregateChildrenOf } from './associations';
import { editIfcxLayer, setModelTag } from './model_tag';
import { PropertiesPanel } from './PropertiesPanel';
import { applyScanOffset } from './scan_offset';
import {
  buildPanelData,
  EMPTY_PANEL,
  fetchPanelData,
  resolveTarget,
  targetStores,
  type PanelData,
} from './read';

/** Native renderer mode: the native-layout pages carry a `panel` parameter. */
function nativeMode(): boolean {
  return new URLSearchParams(window.location.search).has('panel');
}

// An element's parts, by global id, for selecting an assembly with what it holds.
function partsOf(id: number): number[] {
  const hit = resolveGlobalId(id);
  const store = hit ? modelStoreOf(hit.model.store) : null;
  if (!hit || !store) return [];
  return aggregateChildrenOf(store, hit.localId).map((c) => c + hit.model.offset);
}

// What a press on an element simplifies natively: an assembly's parts carry the geometry, so
// they go with it.
function simplifyTargets(id: number): number[] {
  return [id, ...partsOf(id)];
}

// The level an element shows natively: its own, or for an assembly the shallowest of its
// simplified parts (0 while none is).
function simplifiedLevelOf(id: number): number {
  const levels = simplifiedLevels.value;
  const listed = simplifyTargets(id)
    .map((t) => levels.get(t))
    .filter((l): l is number => l !== undefined);
  return listed.length > 0 ? Math.min(...listed) : 0;
}

// The desktop's file chooser: a path the user picks there may be read as a layer.
async function pickIfcxLayer(): Promise<string | null> {
  const paths = await openFileDialog({
    title: t('properties.layerPickTitle'),
    multiple: false,
    filters: [{ name: 'IFC5', extensions: ['ifcx'] }],
  });
  return paths?.[0] ?? null;
}

export function PropertiesHost() {
  const sel = selection.value;
  const models = pageModels.value;
  const version = editStore.version.value;
  const lang = locale.value;
  // Registered accessors give the element its world coordinates.
  const geometry = elementGeometry.value;
  const [data, setData] = useState<PanelData>(EMPTY_PANEL);
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [retry, setRetry] = useState(0);
  const seq = useRef(0);
  const reading = useRef(false);
  const dirty = useRef(false);
  const current = useRef(resolveTarget(sel, models));

  useEffect(() => {
    const mine = ++seq.current;
    const target = resolveTarget(sel, models);
    current.current = target;
    const typesWord = t('properties.types');
    setError(null);
    try {
      setData(buildPanelData(target, editStore, typesWord, lang));
    } catch (err) {
      setData(EMPTY_PANEL);
      setError(errorText(err));
    }
    if (targetStores(target).length === 0) {
      setPending(false);
      return;
    }
    // Only a native model has records still to come; other stores are complete already.
    setPending(targetStores(target).some(isNativeStore));
    reading.current = true;
    dirty.current = false;
    fetchPanelData(target, editStore, typesWord, lang)
      .then((next) => {
        if (mine === seq.current) setData(next);
      })
      .catch((err: unknown) => {
        if (mine === seq.current) setError(errorText(err));
      })
      .finally(() => {
        if (mine !== seq.current) return;
        reading.current = false;
        setPending(false);
        if (dirty.current) rebuild();
      });
  }, [sel, models, version, retry, lang, geometry]);

  // New records from the native reader: build again from what is there now; a read in flight
  // picks them up when it ends.
  const rebuild = () => {
    dirty.current = false;
    try {
      setData(buildPanelData(current.current, editStore, t('properties.types'), locale.value));
    } catch (err) {
      setError(errorText(err));
    }
  };
  useEffect(
    () =>
      onNativeData(() => {
        if (reading.current) dirty.current = true;
        else if (targetStores(current.current).length > 0) rebuild();
      }),
    [],
  );

  const native = nativeMode();
  const usedTags = models.map((m) => m.modelTag).filter((tag) => tag !== '');
  return (
    <PropertiesPanel
      element={data.element}
      multi={data.multi}
      fileInfo={data.fileInfo}
      modelPath={data.modelPath}
      isIfcx={data.isIfcx}
      usedTags={usedTags}
      dataPending={pending}
      dataError={error}
      assemblyToolsEnabled={!native}
      onBake={native ? undefined : (id, targetClass) => requestBake(id, targetClass)}
      onSimplify={
        native
          ? (id) => void simplifyNatively(nativeRoute, simplifyTargets(id))
          : (id) => requestSimplify([id])
      }
      simplifyLevelOf={native ? simplifiedLevelOf : undefined}
      onRestoreGeometry={
        native
          ? (id) => restoreNatively(nativeRoute, simplifyTargets(id))
          : (id) => requestRestore([id])
      }
      edits={editStore}
      onModelTag={native ? setModelTag : undefined}
      onIfcxLayer={native ? editIfcxLayer : undefined}
      onPickIfcxLayer={native ? pickIfcxLayer : undefined}
      onApplyScanOffset={native ? applyScanOffset : undefined}
      onDelete={
        native
          ? commandsBuilt('native_delete_request', 'native_delete_confirm')
            ? (id) => void runEditCommand('native_delete_request', { ids: [id] })
            : undefined
          : editStore.editingAvailable
            ? (id) => requestDeletion([id])
            : undefined
      }
      onRetryData={() => {
        for (const store of targetStores(current.current)) clearNativeError(store);
        setRetry((n) => n + 1);
      }}
      onSelect={(id, withDescendants) => {
        if (withDescendants)
          selectionStore.selectGroup(id, editStore.effectiveDescendants(id, partsOf));
        else selectionStore.select(id);
      }}
    />
  );
}
