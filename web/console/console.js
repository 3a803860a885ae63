// The sysop's console: five views over the host's JSON under /console/api/, behind the sysop's
// login. Everything the host sends is put on the page as text (textContent), never as markup: a
// caller chooses their own name, and a name is no place for a script.
(function () {
  'use strict';
  const API = '/console/api/';
  // How often the Now view asks again while it is shown: a call's idle time moves by the second.
  const NOW_EVERY_MS = 2000;
  // The activity view keeps this many lines on the page; older ones leave as new ones come, so a
  // busy host cannot grow the page without end.
  const MOST_ACTIVITY_LINES = 2000;
  // A hang-up button waits this long for its second click before it is a plain button again.
  const ARMED_MS = 5000;
  // The call entries' colours in the charts, in the entries' order, then round again.
  const COLOURS = ['#1f6fb2', '#e08a00', '#2e9949', '#c43c3c', '#7b52ab', '#00939c', '#a0672b', '#6b6b6b'];

  const $ = (id) => document.getElementById(id);
  let csrf = null;
  let view = null;
  let nowTimer = null;
  let activity = null;
  const charts = { days: null, months: null };
  // What the charts were drawn from, for the read-only hook below.
  const chartData = { days: null, months: null };
  let searchQuery = null;
  let searchPage = 1;

  class Unauthorised extends Error {}

  async function request(method, path, body) {
    const init = { method, credentials: 'same-origin', headers: {} };
    if (method === 'POST') {
      init.headers['Content-Type'] = 'application/json';
      if (csrf !== null) init.headers['X-CSRF-Token'] = csrf;
      init.body = JSON.stringify(body || {});
    }
    const answer = await fetch(API + path, init);
    if (answer.status === 401 && path !== 'login') throw new Unauthorised();
    if (!answer.ok) {
      let message = answer.status + ' ' + answer.statusText;
      try {
        const said = await answer.json();
        if (said && typeof said.error === 'string') message = said.error;
      } catch (e) { /* an answer without a JSON body: its status says enough */ }
      const error = new Error(message);
      error.status = answer.status;
      throw error;
    }
    if (answer.status === 204) return null;
    return answer.json();
  }

  function problem(error) {
    if (error instanceof Unauthorised) {
      showLogin('Your session has ended: log in again.');
      return;
    }
    const p = $('problem');
    p.textContent = error ? String(error.message || error) : '';
    p.hidden = !error;
  }

  function cell(row, text, label, className) {
    const td = document.createElement('td');
    td.textContent = text === null || text === undefined ? '' : String(text);
    td.dataset.label = label;
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function emptyRow(body, columns, text) {
    const row = document.createElement('tr');
    const td = document.createElement('td');
    td.colSpan = columns;
    td.className = 'empty';
    td.textContent = text;
    row.appendChild(td);
    body.appendChild(row);
  }

  function button(text, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.addEventListener('click', onClick);
    return b;
  }

  // "2027-01-04T13:05:09" as the time alone on its own day, else date and time.
  function when(stamp) {
    if (!stamp) return '';
    const [date, time] = stamp.split('T');
    const now = new Date();
    const today = now.getFullYear() + '-' + String(now.getMonth() + 1).padStart(2, '0') + '-' +
      String(now.getDate()).padStart(2, '0');
    return date === today && time ? time : stamp.replace('T', ' ');
  }

  function duration(seconds) {
    if (seconds === null || seconds === undefined) return '';
    const h = Math.floor(seconds / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    const s = seconds % 60;
    if (h > 0) return h + ' h ' + m + ' min';
    if (m > 0) return m + ' min ' + s + ' s';
    return s + ' s';
  }

  // ---- Now ------------------------------------------------------------------------------------

  async function loadNow() {
    const answer = await request('GET', 'nodes');
    $('calls-today').textContent = answer.calls_today;
    const body = $('nodes');
    const rows = [];
    let inUse = 0;
    for (const node of answer.nodes) {
      const row = document.createElement('tr');
      row.dataset.node = node.node;
      cell(row, node.node, 'Node', 'number');
      if (node.caller === null) {
        row.className = 'free';
        cell(row, 'free', 'Caller');
        for (const label of ['Front', 'Address', 'Since', 'Idle', 'Activity', '']) cell(row, '', label);
      } else {
        inUse++;
        cell(row, node.caller, 'Caller');
        cell(row, node.front, 'Front');
        cell(row, node.address, 'Address');
        cell(row, when(node.since), 'Since');
        cell(row, duration(node.idle_seconds), 'Idle');
        cell(row, node.activity, 'Activity');
        const td = cell(row, '', '', 'action');
        td.appendChild(hangUpButton(node));
      }
      rows.push(row);
    }
    // A button armed for its second click survives the next refresh only on the same caller.
    const armed = body.querySelector('button[data-armed]');
    body.replaceChildren(...rows);
    if (armed) {
      const again = body.querySelector('tr[data-node="' + armed.dataset.node + '"] button');
      if (again && again.dataset.caller === armed.dataset.caller) arm(again);
    }
    $('nodes-in-use').textContent = inUse + ' of ' + answer.nodes.length;
  }

  function arm(b) {
    b.dataset.armed = 'yes';
    b.textContent = 'Sure? Hang up';
    b.classList.add('danger');
    setTimeout(() => {
      if (!b.isConnected) return;
      delete b.dataset.armed;
      b.textContent = 'Hang up';
      b.classList.remove('danger');
    }, ARMED_MS);
  }

  // Two clicks, so a slip of the mouse costs no caller their call.
  function hangUpButton(node) {
    const b = button('Hang up', async () => {
      if (!b.dataset.armed) {
        arm(b);
        return;
      }
      b.disabled = true;
      try {
        await request('POST', 'hangup', { node: node.node });
        problem(null);
      } catch (error) {
        problem(error);
      }
      refresh();
    });
    b.dataset.node = node.node;
    b.dataset.caller = node.caller;
    b.setAttribute('aria-label', 'Hang up ' + node.caller + ' on node ' + node.node);
    return b;
  }

  // ---- Redemptions ----------------------------------------------------------------------------

  function stacked(canvas, answer, old) {
    const data = {
      labels: answer.rows.map((r) => r.date),
      datasets: answer.entries.map((name, i) => ({
        label: name,
        data: answer.rows.map((r) => r.counts[i]),
        backgroundColor: COLOURS[i % COLOURS.length],
      })),
    };
    if (old) {
      old.data = data;
      old.update();
      return old;
    }
    return new Chart(canvas, {
      type: 'bar',
      data,
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        interaction: { mode: 'index', intersect: false },
        scales: {
          x: { stacked: true, ticks: { autoSkip: true, maxRotation: 0 } },
          y: { stacked: true, beginAtZero: true, ticks: { precision: 0 } },
        },
        plugins: { legend: { position: 'bottom' } },
      },
    });
  }

  async function loadRedemptions() {
    const [totals, days, months] = await Promise.all([
      request('GET', 'totals'),
      request('GET', 'redemptions?by=day'),
      request('GET', 'redemptions?by=month'),
    ]);
    $('total-today').textContent = totals.today;
    $('total-yesterday').textContent = totals.yesterday;
    $('total-month').textContent = totals.month;
    $('total-total').textContent = totals.total;
    // As H says when the door has counted nothing yet (no totals file).
    $('totals-none').hidden = totals.recorded !== false;
    chartData.days = days;
    chartData.months = months;
    charts.days = stacked($('chart-days'), days, charts.days);
    charts.months = stacked($('chart-months'), months, charts.months);
    document.body.dataset.charts = 'drawn';
  }

  function showSearchKind() {
    const kind = $('search-kind').value;
    for (const span of document.querySelectorAll('#search-form [data-kind]')) span.hidden = span.dataset.kind !== kind;
  }

  function searchFromForm() {
    const kind = $('search-kind').value;
    const query = new URLSearchParams();
    if (kind === 'code') query.set('code', $('search-code').value.trim());
    if (kind === 'user') query.set('user', $('search-user').value.trim());
    if (kind === 'dates') {
      query.set('from', $('search-from').value);
      query.set('to', $('search-to').value || $('search-from').value);
    }
    return query;
  }

  async function search(page) {
    if (searchQuery === null) return;
    const query = new URLSearchParams(searchQuery);
    query.set('page', page);
    const summary = $('search-summary');
    summary.textContent = 'Searching\u2026';
    const answer = await request('GET', 'search?' + query.toString());
    searchPage = answer.page;
    const list = $('search-lines');
    list.replaceChildren(...answer.lines.map((line) => {
      const item = document.createElement('li');
      item.textContent = line;
      return item;
    }));
    summary.textContent = answer.lines.length === 0 ? (answer.page > 1 ? 'No more lines.' : 'No line matches.')
      : 'Page ' + answer.page + (answer.more ? ' (more follow)' : '');
    $('search-previous').hidden = answer.page <= 1;
    $('search-next').hidden = !answer.more;
    document.body.dataset.search = 'done';
  }

  // ---- Records --------------------------------------------------------------------------------

  async function loadRecords() {
    const answer = await request('GET', 'check');
    const body = $('findings');
    body.replaceChildren();
    for (const finding of answer.findings) {
      const row = document.createElement('tr');
      row.dataset.kind = finding.kind;
      cell(row, finding.kind, 'Kind');
      cell(row, finding.caller, 'Caller');
      cell(row, finding.text, 'Finding');
      cell(row, finding.advice, 'What to do');
      body.appendChild(row);
    }
    if (answer.findings.length === 0) emptyRow(body, 4, 'The records are in order.');
    // The host sends the first findings of a long list and says how many there are in all.
    const total = typeof answer.total === 'number' ? answer.total : answer.findings.length;
    $('records-summary').textContent = total === 0 ? 'Nothing needs a hand.'
      : total + (total === 1 ? ' finding' : ' findings') +
        (total > answer.findings.length ? ', the first ' + answer.findings.length + ' shown' : '');
  }

  // ---- Accounts -------------------------------------------------------------------------------

  async function loadAccounts() {
    const answer = await request('GET', 'accounts');
    const body = $('accounts');
    body.replaceChildren();
    for (const account of answer.accounts) {
      const row = document.createElement('tr');
      row.dataset.name = account.name;
      if (account.locked) row.className = 'locked';
      cell(row, account.name + (account.sysop ? ' (sysop)' : ''), 'Name');
      cell(row, account.level, 'Level', 'number');
      cell(row, account.credits, 'Credits', 'number');
      cell(row, account.days, 'Days', 'number');
      // A last call the host does not know is a dash: "never" would claim more than it knows.
      cell(row, account.last_call || '\u2013', 'Last call');
      cell(row, account.locked ? 'locked' : 'allowed', 'Logins', 'state');
      const td = cell(row, '', '', 'action');
      const action = account.locked ? 'unlock' : 'lock';
      const b = button(account.locked ? 'Unlock' : 'Lock', async () => {
        b.disabled = true;
        try {
          await request('POST', action, { name: account.name });
          problem(null);
        } catch (error) {
          problem(error);
        }
        refresh();
      });
      b.setAttribute('aria-label', (account.locked ? 'Unlock ' : 'Lock ') + account.name);
      td.appendChild(b);
      body.appendChild(row);
    }
    if (answer.accounts.length === 0) emptyRow(body, 7, 'No accounts yet.');
  }

  // ---- Activity -------------------------------------------------------------------------------

  function stopActivity() {
    if (activity !== null) activity.close();
    activity = null;
  }

  function startActivity() {
    stopActivity();
    const query = new URLSearchParams();
    const node = $('activity-node').value.trim();
    const front = $('activity-front').value;
    if (node !== '') query.set('node', node);
    if (front !== '') query.set('front', front);
    const log = $('activity-log');
    const state = $('activity-state');
    state.textContent = 'Connecting\u2026';
    const source = new EventSource(API + 'activity' + (query.toString() ? '?' + query.toString() : ''));
    activity = source;
    // Each stream, a reconnection too, begins with the log's last lines: the view starts again
    // from them rather than showing them twice.
    source.onopen = () => {
      log.replaceChildren();
      state.textContent = 'Live';
    };
    source.onerror = () => {
      // A stream the host refused (an ended session) is closed for good; a dropped one is tried
      // again by the browser.
      if (source.readyState === EventSource.CLOSED) {
        state.textContent = 'Stopped';
        request('GET', 'session').catch(problem);
      } else {
        state.textContent = 'Reconnecting\u2026';
      }
    };
    source.onmessage = (event) => {
      const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
      const line = document.createElement('div');
      line.textContent = event.data;
      log.appendChild(line);
      while (log.childElementCount > MOST_ACTIVITY_LINES) log.firstElementChild.remove();
      if (atEnd) log.scrollTop = log.scrollHeight;
    };
  }

  // ---- the views and the session --------------------------------------------------------------

  const loaders = { now: loadNow, redemptions: loadRedemptions, records: loadRecords, accounts: loadAccounts };

  async function refresh() {
    const load = loaders[view];
    if (!load) return;
    try {
      await load();
      if (view !== 'now') problem(null);
    } catch (error) {
      problem(error);
    }
  }

  function show(name) {
    if (!loaders[name] && name !== 'activity') name = 'now';
    view = name;
    for (const section of document.querySelectorAll('.view')) section.hidden = section.id !== 'view-' + name;
    for (const link of document.querySelectorAll('#views a')) {
      if (link.dataset.view === name) link.setAttribute('aria-current', 'page');
      else link.removeAttribute('aria-current');
    }
    clearInterval(nowTimer);
    nowTimer = null;
    // A tab left in the background costs the host nothing.
    if (name === 'now') nowTimer = setInterval(() => { if (!document.hidden) refresh(); }, NOW_EVERY_MS);
    if (name === 'activity') startActivity();
    else stopActivity();
    document.body.dataset.view = name;
    refresh();
  }

  function showLogin(message) {
    csrf = null;
    clearInterval(nowTimer);
    nowTimer = null;
    stopActivity();
    $('console').hidden = true;
    $('login').hidden = false;
    $('login-error').textContent = message || '';
    $('login-password').value = '';
    document.body.dataset.state = 'login';
    $('login-name').focus();
  }

  function enter(session) {
    csrf = session.csrf;
    $('sysop').textContent = session.name;
    $('login').hidden = true;
    $('console').hidden = false;
    document.body.dataset.state = 'in';
    show(location.hash.slice(1));
  }

  $('login-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const b = $('login-button');
    b.disabled = true;
    $('login-error').textContent = '';
    try {
      const answer = await fetch(API + 'login', {
        method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: $('login-name').value, password: $('login-password').value }),
      });
      $('login-password').value = '';
      if (answer.ok) enter(await answer.json());
      else if (answer.status === 401) showLogin('That name and password are not a sysop\u2019s.');
      else showLogin('The host answered ' + answer.status + '.');
    } catch (error) {
      showLogin('The host did not answer.');
    } finally {
      b.disabled = false;
    }
  });

  $('logout').addEventListener('click', async () => {
    try {
      await request('POST', 'logout');
    } catch (error) { /* logged out either way */ }
    showLogin('');
  });

  $('search-kind').addEventListener('change', showSearchKind);
  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    searchQuery = searchFromForm();
    search(1).catch(problem);
  });
  $('search-previous').addEventListener('click', () => search(searchPage - 1).catch(problem));
  $('search-next').addEventListener('click', () => search(searchPage + 1).catch(problem));
  $('activity-filter').addEventListener('submit', (event) => event.preventDefault());
  $('activity-node').addEventListener('change', startActivity);
  $('activity-front').addEventListener('change', startActivity);
  window.addEventListener('hashchange', () => {
    if (document.body.dataset.state === 'in') show(location.hash.slice(1));
  });

  // The charts' data as the page drew them, for a program that drives the page (a test): copies,
  // so the hook can change nothing on the page.
  const copy = (value) => (value === null ? null : JSON.parse(JSON.stringify(value)));
  window.marrickConsole = Object.freeze({
    view() { return view; },
    chart(which) {
      const chart = charts[which];
      if (!chart) return null;
      return {
        labels: copy(chart.data.labels),
        datasets: chart.data.datasets.map((d) => ({ label: d.label, data: copy(d.data) })),
        stacked: Boolean(chart.options.scales.x.stacked && chart.options.scales.y.stacked),
      };
    },
    answer(which) { return copy(chartData[which]); },
  });

  request('GET', 'session').then(enter).catch((error) => {
    if (error instanceof Unauthorised) showLogin('');
    else showLogin('The host did not answer: ' + error.message);
  });
})();
