// How the main window's "Open" and "Add" choose files: the desktop's file dialog, or the browser's
// file picker. "Add" keeps the open models; with none open it opens as "Open" does.

import type { JSX } from 'preact';
import { useRef } from 'preact/hooks';
import { errorText, hasBridge, openFileDialog } from '../../platform/ipc';
import { t } from '../../translations';
import type { AppRoot } from './app_root';
import { SCAN_EXTENSIONS } from './drop';

const MODEL_EXTENSIONS = ['ifc', 'ifczip', 'ifcx', 'glb', 'gltf'];
// A picked federation setup (".quovixfed.json") opens with the model files picked beside it.
const ACCEPT = [...MODEL_EXTENSIONS, ...SCAN_EXTENSIONS, 'json'].map((e) => `.${e}`).join(',');

/** The page's way of choosing files: `choose(add)` and the hidden input the browser picks into. */
export function useModelPicker(root: AppRoot): {
  choose: (add: boolean) => Promise<void>;
  input: JSX.Element;
} {
  const input = useRef<HTMLInputElement>(null);
  const adding = useRef(false);

  const choose = async (add: boolean): Promise<void> => {
    if (root.isBusy()) return;
    // "Add" with nothing open is an open.
    const adds = add && root.registry.models.peek().length > 0;
    if (!hasBridge()) {
      adding.current = adds;
      input.current?.click();
      return;
    }
    let paths: string[] | null;
    try {
      paths = await openFileDialog({
        title: t(adds ? 'loader.addTitle' : 'loader.openTitle'),
        multiple: true,
        filters: [
          { name: t('loader.modelFiles'), extensions: MODEL_EXTENSIONS },
          { name: t('loader.scanFiles'), extensions: [...SCAN_EXTENSIONS] },
        ],
      });
    } catch (err) {
      console.warn('[load] file dialog failed:', errorText(err));
      return;
    }
    if (paths && paths.length > 0)
      await root.open(
        paths.map((path) => ({ kind: 'path', path })),
        adds,
      );
  };

  const picked = (): void => {
    const files = [...(input.current?.files ?? [])];
    if (input.current) input.current.value = '';
    if (files.length > 0)
      void root.open(
        files.map((file) => ({ kind: 'file', file })),
        adding.current,
      );
  };

  return {
    choose,
    input: (
      <input
        ref={input}
        type="file"
        multiple
        accept={ACCEPT}
        hidden
        data-open-input
        onChange={picked}
      />
    ),
  };
}
