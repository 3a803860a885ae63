// One call to the host through its WebSocket: the host's bytes (UTF-8) onto the terminal, the
// caller's keys back as text. 80 columns, as the door draws; the rows follow the window.
(function () {
  'use strict';
  const status = document.getElementById('status');
  const term = new Terminal({ cols: 80, rows: 24, convertEol: false, cursorBlink: true });
  term.open(document.getElementById('terminal'));

  function fitRows() {
    const cell = term.element.querySelector('.xterm-rows > div');
    const height = cell ? cell.getBoundingClientRect().height : 17;
    const rows = Math.max(5, Math.min(200, Math.floor(document.getElementById('terminal').clientHeight / height)));
    if (rows !== term.rows) term.resize(80, rows);
    return rows;
  }

  function call() {
    status.hidden = true;
    term.reset();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(scheme + '//' + location.host + '/ws?rows=' + fitRows());
    socket.binaryType = 'arraybuffer';
    const decoder = new TextDecoder('utf-8');
    socket.onmessage = (event) => {
      term.write(typeof event.data === 'string' ? event.data : decoder.decode(event.data, { stream: true }));
    };
    socket.onclose = () => {
      term.write('\r\n');
      status.hidden = false;
    };
    const keys = term.onData((data) => {
      if (socket.readyState === WebSocket.OPEN) socket.send(data);
    });
    socket.addEventListener('close', () => keys.dispose());
    term.focus();
  }

  document.getElementById('again').addEventListener('click', call);
  window.addEventListener('resize', fitRows);
  call();
})();
