// One call to the host through its WebSocket: the host's bytes (UTF-8) onto the terminal, the
// caller's keys back as text. 80 columns, as the door draws; the rows follow the window.
(function () {
  'use strict';
  const status = document.getElementById('status');
  // The PC's own sixteen colours, grey on black, so the door looks as it did on the PC's screen.
  const term = new Terminal({
    cols: 80, rows: 24, convertEol: false, cursorBlink: true,
    theme: {
      background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
      black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
      blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
      brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
      brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
    },
  });
  term.open(document.getElementById('terminal'));
  let socket = null;

  function fitRows() {
    const cell = term.element.querySelector('.xterm-rows > div');
    const height = cell ? cell.getBoundingClientRect().height : 17;
    const rows = Math.max(5, Math.min(200, Math.floor(document.getElementById('terminal').clientHeight / height)));
    if (rows !== term.rows) term.resize(80, rows);
    return rows;
  }

  // A new height during the call goes to the host as a terminal program is told one, xterm's
  // window operation, alone in its message: no key is ever that.
  term.onResize(({ rows }) => {
    if (socket !== null && socket.readyState === WebSocket.OPEN) socket.send('\x1b[8;' + rows + ';80t');
  });

  function call() {
    status.hidden = true;
    term.reset();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(scheme + '//' + location.host + '/ws?rows=' + fitRows());
    socket = ws;
    ws.binaryType = 'arraybuffer';
    const decoder = new TextDecoder('utf-8');
    ws.onmessage = (event) => {
      term.write(typeof event.data === 'string' ? event.data : decoder.decode(event.data, { stream: true }));
    };
    ws.onclose = () => {
      term.write('\r\n');
      status.hidden = false;
    };
    const keys = term.onData((data) => {
      if (ws.readyState === WebSocket.OPEN) ws.send(data);
    });
    ws.addEventListener('close', () => keys.dispose());
    term.focus();
  }

  // What the terminal holds, for a program that drives the page (a test): read only.
  window.marrickTerminal = Object.freeze({
    text() {
      const buffer = term.buffer.active;
      const lines = [];
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
      return lines.join('\n');
    },
    rows() { return term.rows; },
  });

  document.getElementById('again').addEventListener('click', call);
  window.addEventListener('resize', fitRows);
  call();
})();
