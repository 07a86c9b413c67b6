// Runs last: names the window after the page, and starts the file list when it is shown.
(function () {
    var path = window.location.pathname;
    var title = document.body.getAttribute('data-title') || '';
    if (/contact$/.test(path)) {
        document.title = t('contactTitle', title);
    } else if (/donate$/.test(path)) {
        document.title = t('donateTitle', title);
    } else {
        document.title = title;
    }
    if (document.getElementById('filelist')) {
        startFileList();
    }
})();
