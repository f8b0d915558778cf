// The document root a view test renders into, and the teardown every such test runs after it:
// the view unmounted, the page's hub handles and replica forgotten, the bridge taken down.

import { render } from 'preact';
import { resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import type { FakeBridge } from './fake_bridge';

export function newRoot(): HTMLElement {
  const root = document.createElement('div');
  document.body.appendChild(root);
  return root;
}

export function tearDownView(root: HTMLElement, bridge: FakeBridge | null | undefined): void {
  render(null, root);
  root.remove();
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
}
