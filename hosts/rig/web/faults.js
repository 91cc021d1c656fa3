// A phone's reply faults: one per endpoint (or for every endpoint), chosen
// by name, and a delay for every reply. The rig applies them; this control
// shows the phone's rules as the rig reports them.
import { h } from './dom.js';

export const FAULTS = [
  { fault: 'none', name: '正常' },
  { fault: 'lost', name: '丢失回复', title: '服务照常处理，回复在路上丢失：请求以传输错误结束' },
  { fault: 'hang', name: '挂起', title: '服务照常处理，手机永远等不到回复（直到页面关闭）' },
  { fault: 'hold', name: '手动回复', title: '请求先不发给服务：在「网络」里手动回复或放行' },
];
const ALL = '';

// Every endpoint any phone of this tab has used, offered to every phone's
// chooser (one phone often needs a fault on an endpoint another used first).
const knownEndpoints = h('datalist', { id: 'rig-endpoints' });
function rememberEndpoint(endpoint) {
  if (!endpoint || [...knownEndpoints.options].some((o) => o.value === endpoint)) return;
  if (!knownEndpoints.isConnected) document.body.appendChild(knownEndpoints);
  knownEndpoints.appendChild(h('option', { value: endpoint }));
}

export class FaultControls {
  constructor(phoneId, send) {
    this.phoneId = phoneId;
    this.send = send;
    this.rules = {};
    // Empty: every endpoint without a rule of its own.
    this.endpointInput = h('input', { type: 'text', class: 'fault-endpoint', list: 'rig-endpoints', placeholder: '所有接口',
      title: '故障作用的接口（留空为所有接口）', oninput: () => this.showRule() });
    this.faultSelect = h('select', { class: 'fault', title: '回复故障', onchange: () => this.send({ t: 'faults', phone: phoneId, endpoint: this.endpointInput.value.trim(), fault: this.faultSelect.value }) },
      FAULTS.map((f) => h('option', { value: f.fault, title: f.title || '' }, f.name)));
    this.delayInput = h('input', { type: 'number', class: 'delay', min: '0', max: '60000', step: '500', value: '0',
      onchange: () => this.send({ t: 'faults', phone: phoneId, delayMs: Number(this.delayInput.value) || 0 }) });
    this.ruleList = h('span', { class: 'fault-rules' });
    this.el = h('span', { class: 'fault-controls' },
      h('label', {}, '回复', this.endpointInput, this.faultSelect),
      h('label', {}, '延迟', this.delayInput, 'ms'),
      this.ruleList);
  }

  // The endpoints the phone has used so far, to choose from.
  setEndpoints(endpoints) {
    for (const endpoint of endpoints) rememberEndpoint(endpoint);
  }

  // The phone description's `faults`: {delayMs, rules: {endpoint: fault}}.
  update(faults = {}) {
    this.rules = faults.rules || {};
    this.setEndpoints(Object.keys(this.rules).filter((e) => e !== ALL));
    if (document.activeElement !== this.delayInput) this.delayInput.value = String(faults.delayMs || 0);
    this.showRule();
    this.ruleList.textContent = '';
    for (const [endpoint, fault] of Object.entries(this.rules)) {
      const name = FAULTS.find((f) => f.fault === fault)?.name || fault;
      this.ruleList.appendChild(h('span', { class: `fault-rule ${fault}`, dataset: { endpoint, fault } },
        `${endpoint || '所有接口'}: ${name}`,
        h('button', { type: 'button', class: 'clear-rule', title: '取消', onclick: () => this.send({ t: 'faults', phone: this.phoneId, endpoint, fault: 'none' }) }, '×')));
    }
  }

  showRule() {
    this.faultSelect.value = this.rules[this.endpointInput.value.trim()] || 'none';
  }
}
