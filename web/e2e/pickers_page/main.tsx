// The side panels' in-page pickers in a real browser: the colour panel or the Tables panel
// (chosen by ?panel=), with one saved colour preset, in a view as narrow as the right dock.

import '../../src/styles.css';
import { render } from 'preact';
import { ColorizePanel } from '../../src/panels/colorize/ColorizePanel';
import { COLOR_PRESETS_KEY } from '../../src/panels/colorize/presets';
import { TablesPanel } from '../../src/panels/tables/TablesPanel';

localStorage.clear();
localStorage.setItem(
  COLOR_PRESETS_KEY,
  JSON.stringify({
    version: 1,
    colors: [{ id: 'cp_1', name: 'By storey', sourceKind: 'storey', mode: 'table', colors: {} }],
  }),
);
const panel = new URLSearchParams(location.search).get('panel');
render(panel === 'tables' ? <TablesPanel /> : <ColorizePanel />, document.getElementById('panel')!);
(window as unknown as { __pickers: string }).__pickers = 'ok';
