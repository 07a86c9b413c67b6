// Runs last: names the window after the page, and starts the file list when it is shown.
(function () {
    var path = window.location.pathname;
    var title = document.body.getAttribute('data-title') || '';
    if (/contact$/.test(path)) {
        document.title = '联系 - ' + title;
    } else if (/donate$/.test(path)) {
        document.title = '捐助 - ' + title;
    } else {
        document.title = title;
    }
    if (!document.getElementById('filelist')) {
        return;
    }
    $(window).on('hashchange', list);
    list();
    qrcode = new QRCode(document.getElementById('qrcode'), {
        width: 268,
        height: 268,
        correctLevel: QRCode.CorrectLevel.L
    });
    settablesortmarkers(0, 'asc');
    tablesorter();
})();
