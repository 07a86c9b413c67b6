// Runs last: names the window after the page, offers the other language, and starts the
// file list when it is shown. Its names stay inside: the client's are global.
(function () {
    function namePageWindow() {
        var path = window.location.pathname;
        var title = document.body.getAttribute('data-title') || '';
        if (/contact$/.test(path)) {
            document.title = t('contactTitle', title);
        } else if (/donate$/.test(path)) {
            document.title = t('donateTitle', title);
        } else {
            document.title = title;
        }
    }

    // The server reads the choice from the "lang" cookie on every page.
    function bindLanguageSwitch() {
        $('#langSwitch').on('click', function () {
            var expires = new Date();
            expires.setFullYear(expires.getFullYear() + 10);
            document.cookie = 'lang=' + encodeURIComponent($(this).attr('data-lang')) +
                '; expires=' + expires.toUTCString() + '; path=/; SameSite=Lax';
            window.location.reload();
        });
    }

    namePageWindow();
    bindLanguageSwitch();
    if (document.getElementById('filelist')) {
        startFileList();
    }
})();
