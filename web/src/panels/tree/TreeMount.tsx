// The tree panel as a native-layout page shows it: views from the page's host, selection opening
// the properties panel on the right, model removal through the desktop program (or the page's
// own, where the page holds the models) and federation setups through the page's route (the
// desktop's, or the browser build's own).

import { useEffect } from 'preact/hooks';
import { postNotice } from '../../platform/features/notice/state';
import { setActive } from '../../platform/dock/dock_state';
import { errorText, invoke } from '../../platform/ipc';
import { federationRoute } from '../federation/route';
import { t } from '../../translations';
import {
  allDefaultExpansion,
  anyLayers,
  hostModels,
  setTreeExpanded,
  treeDataVersion,
  treeExpanded,
  treePanelOpened,
  treeSearch,
  treeViews,
} from './host';
import { TreePanel } from './TreePanel';

export const REMOVE_FAILED_PREFIX = 'Model not removed: ';

export function removeModel(id: string): void {
  invoke('native_remove_model', { id }).catch((err: unknown) =>
    postNotice(REMOVE_FAILED_PREFIX + errorText(err)),
  );
}

/** The annotations switch where the page draws the model's annotations itself. */
export interface TreeAnnotations {
  visible: boolean;
  toggle(): void;
}

/** `onRemoveModel` removes a model where the page itself holds the models (the browser build);
 * without it, the desktop program removes it. Without `annotations` (the native viewer) the
 * annotations switch says why it is off. */
export function TreeMount({
  onRemoveModel,
  annotations,
}: { onRemoveModel?: (id: string) => void; annotations?: TreeAnnotations } = {}) {
  useEffect(() => treePanelOpened(), []);
  const federation = federationRoute();
  return (
    <TreePanel
      trees={treeViews.value}
      expanded={treeExpanded.value}
      onExpandedChange={setTreeExpanded}
      models={hostModels.value}
      search={treeSearch.value}
      defaultExpansion={allDefaultExpansion}
      openProperties={() => setActive('right', 'properties')}
      onRemoveModel={onRemoveModel ?? removeModel}
      {...(federation
        ? { onSaveFederation: () => federation.save(), onOpenFederation: () => federation.open() }
        : {})}
      saveFederationDisabledReason={
        hostModels.value.length === 0 ? t('left.saveFederationNoModel') : undefined
      }
      {...(annotations
        ? { annotationsVisible: annotations.visible, onToggleAnnotations: annotations.toggle }
        : { annotationsDisabledReason: t('left.annotationsNativeUnavailable') })}
      layersPending={anyLayers.value}
      dataVersion={treeDataVersion.value}
    />
  );
}
